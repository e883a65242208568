// A stand-in for the game that the photo tour's tests start as its child: it serves /state and
// /screenshot on the given port the way the live API does, records how it was started into
// fake_boots.jsonl in its working folder, and misbehaves on request (FAKE_GAME_MODE):
//   ok       answers like a healthy game (the default)
//   reject   refuses every picture
//   exit     ends at once with status 3
//   foreign  answers /state for another world (someone else on the port)
//   outside  names a picture outside its screencaps folder
//   stream   never holds still: its built count grows with every /state
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::string world;
  int port = 0;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--world") world = args[i + 1];
    if (args[i] == "--api-port") port = std::stoi(args[i + 1]);
  }
  const std::string mode = env_or("FAKE_GAME_MODE", "ok");
  const fs::path cwd = fs::current_path();
  const fs::path meta = fs::path(env_or("FAKE_GAME_SAVES", "saves")) / world / "meta.json";
  Json record{{"argv", args},
              {"cwd", cwd.string()},
              {"pid", ::getpid()},
              {"ppid", ::getppid()},
              {"lock_inherit", env_or("QORVALE_LOCK_INHERIT", "")},
              {"child_console", env_or("QORVALE_CHILD_CONSOLE", "")},
              {"meta", read_all(meta)}};
  { std::ofstream(cwd / "fake_boots.jsonl", std::ios::app) << record.dump() << "\n"; }
  std::cout << "fake game up on port " << port << std::endl;
  std::cerr << "fake game stderr line" << std::endl;
  if (mode == "exit") return 3;

  httplib::Server server;
  long long built = 7;
  int shots = 0;
  server.Get("/state", [&](const httplib::Request&, httplib::Response& res) {
    if (mode == "stream") ++built;
    Json state{{"status", "ok"},
               {"world", mode == "foreign" ? world + "_elsewhere" : world},
               {"chunks", {{"built", built}, {"inflight", 0}}}};
    res.set_content(state.dump(), "application/json");
  });
  server.Post("/screenshot", [&](const httplib::Request& req, httplib::Response& res) {
    if (mode == "reject") {
      res.status = 500;
      res.set_content(
          Json{{"status", "error"}, {"violations", {"snapshot timed out — is the game rendering?"}}}.dump(),
          "application/json");
      return;
    }
    ++shots;
    const fs::path folder = mode == "outside" ? cwd : cwd / "screencaps";
    fs::create_directories(folder);
    const fs::path file = folder / ("api_120000_00" + std::to_string(shots) + ".png");
    std::ofstream(file, std::ios::binary) << req.body;  // the request, so a test can read what was asked
    res.set_content(Json{{"status", "ok"}, {"path", file.string()}}.dump(), "application/json");
  });
  server.listen("127.0.0.1", port);
  return 0;
}
