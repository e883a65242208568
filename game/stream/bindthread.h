#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace engine {
class EngineThread;
}

namespace qorvale {

// Registers the calling thread with the engine, under `name` or else the thread's own
// name. Every thread the game starts calls this first, since engine objects may be
// released on whichever thread drops them last.
std::shared_ptr<engine::EngineThread> bind_current(const std::optional<std::string>& name = std::nullopt);

// How many registrations the process holds; they are kept for its whole life.
std::size_t bound_thread_count();

}  // namespace qorvale
