#pragma once
// Keeps a callback registered with a longer-lived object (frame hooks on an output, edit
// listeners on a world) and unregisters it when destroyed or reset. Move-only; outliving
// the object it was registered with is harmless, since the closure holds only a weak link.
#include <functional>
#include <utility>

namespace util {

class Registration {
 public:
  Registration() = default;
  explicit Registration(std::function<void()> unregister) : _unregister(std::move(unregister)) {}
  Registration(Registration&& other) noexcept : _unregister(std::exchange(other._unregister, nullptr)) {}
  Registration& operator=(Registration&& other) noexcept {
    if (this != &other) {
      reset();
      _unregister = std::exchange(other._unregister, nullptr);
    }
    return *this;
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { reset(); }

  void reset() {
    if (auto unregister = std::exchange(_unregister, nullptr)) unregister();
  }
  explicit operator bool() const { return static_cast<bool>(_unregister); }

 private:
  std::function<void()> _unregister;
};

}  // namespace util
