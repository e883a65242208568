#pragma once

// Reads model files ahead of their first load on a thread of its own (engine::read_model_ahead),
// so that the frame which first shows a model only builds its nodes. Each file is asked for
// once; the thread starts with the first request and stops, after the file under way, when
// the reader goes. Main thread only.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace qorvale {

class ModelReadAhead {
 public:
  // `root` is the folder the models' external files must lie in, as their loads give it.
  ModelReadAhead(std::string thread_name, std::filesystem::path root);
  ~ModelReadAhead();
  ModelReadAhead(const ModelReadAhead&) = delete;
  ModelReadAhead& operator=(const ModelReadAhead&) = delete;

  void want(const std::filesystem::path& file);
  // Every file asked for so far.
  const std::set<std::filesystem::path>& asked() const { return _asked; }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::filesystem::path> files;
    bool stop = false;
  };
  std::string _name;
  std::filesystem::path _root;
  std::shared_ptr<Queue> _queue = std::make_shared<Queue>();
  std::set<std::filesystem::path> _asked;
  std::thread _thread;
};

}  // namespace qorvale
