#pragma once

namespace engine {

// The GL side of a CPU object (buffers of vertex data, a texture object, a program). The
// graphics back end makes them on the main thread at first draw; destroying one from any
// thread queues the GL deletion for the main thread.
class GpuResource {
 public:
  virtual ~GpuResource() = default;
};

}  // namespace engine
