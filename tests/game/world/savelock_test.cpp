/*
 * Checks the lock file that keeps two processes from using one world folder at once. acquire
 * writes LOCK.json or throws SaveLocked, peek reports a live holder in another process, and
 * release removes the file, while the liveness helpers decide whether a recorded process still
 * counts. Other holders are real forked children kept in step with the parent through pipes,
 * because a lock with our own process id is treated differently. The Windows rules run over fake
 * calls, so they need no Windows.
 */
#include "game/world/savelock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "util/fs.h"
#include "util/json.h"
#include "util/localtime.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace qorvale {
namespace {

// Gives each test its own folder and clears QORVALE_LOCK_INHERIT before and after it. That
// variable changes whose lock counts as held, so a value left by the shell or by another test
// would change the results.
class SaveLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qorvale_savelock_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    // Only the path is set; the folder is not created, so acquire has to make it. The space in the
    // name also goes into the lock file and the refusal message.
    world = dir / "my world";
    ::unsetenv("QORVALE_LOCK_INHERIT");
  }
  void TearDown() override {
    ::unsetenv("QORVALE_LOCK_INHERIT");
    fs::remove_all(dir);
  }
  fs::path lock_file() const { return world / "LOCK.json"; }
  // Plants a lock file without going through acquire, so no handle owns it. An existing file is
  // overwritten.
  void write_lock(const std::string& text) {
    fs::create_directories(world);
    std::ofstream(lock_file(), std::ios::binary) << text;
  }
  ordered_json read_lock() const { return util::loads(util::read_text(lock_file())); }

  fs::path dir, world;
};

// A process id that certainly names no process: a child that has exited and been reaped.
pid_t dead_pid() {
  const pid_t child = ::fork();
  // _exit skips the exit hooks and output buffers copied from the parent; a plain exit could
  // release a lock the parent holds. The waitpid then frees the id, which a zombie would still
  // occupy.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A child that runs `body` and then waits until the parent closes `release_fd`'s pipe.
struct Child {
  pid_t pid = -1;
  int ready_read = -1;
  int go_write = -1;

  template <class Body>
  static Child start(Body body) {
    // ready carries one byte from child to parent; go carries nothing and only signals by being
    // closed. The child must close its own copy of go's write end, or its read would never meet
    // end of file.
    int ready[2], go[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(go), 0);
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      // Runs before the ready byte is sent, so when start returns the parent can rely on what the
      // body did.
      body();
      char byte = 'r';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(go[0], &byte, 1);
      std::exit(0);  // a normal exit, so owned locks are released by the exit hook
    }
    ::close(ready[1]);
    ::close(go[0]);
    c.ready_read = ready[0];
    c.go_write = go[1];
    char byte = 0;
    // Blocks until the child is ready. If the child dies first, its end closes and read gives 0,
    // which fails the check instead of hanging; this works because the parent has closed its own
    // write end.
    EXPECT_EQ(::read(c.ready_read, &byte, 1), 1);
    return c;
  }
  // Closing go lets the child's read end, so it exits; waitpid then reaps it and yields its
  // status, 0 for a normal exit. Call it once for each child, since it closes the descriptors.
  int finish() {
    ::close(go_write);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready_read);
    return status;
  }
};

TEST_F(SaveLockTest, acquire_writes_the_lock_object_and_release_removes_it) {
  Lock lock = acquire(world, "game");
  EXPECT_TRUE(lock.owned());
  // Nothing but the lock itself is left in the folder: the temporary it was written to is gone.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(world)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"LOCK.json"});
  const std::string text = util::read_text(lock_file());
  const ordered_json obj = util::loads(text);
  ASSERT_EQ(obj.size(), 4u);
  // ordered_json keeps the order of the file, so stepping the iterator checks the order of the
  // keys as well as their values.
  auto it = obj.begin();
  EXPECT_EQ(it.key(), "pid");
  EXPECT_EQ(it.value(), ::getpid());
  EXPECT_EQ((++it).key(), "source");
  EXPECT_EQ(it.value(), "game");
  EXPECT_EQ((++it).key(), "started");
  // A text such as "2026-03-02 09:05:03" has 10 + 1 + 8 = 19 characters.
  EXPECT_EQ(it.value().get<std::string>().size(), 19u);
  EXPECT_EQ((++it).key(), "world");
  EXPECT_EQ(it.value(), "my world");
  // Writing the parsed object again must give the file's text exactly, which pins its layout.
  EXPECT_EQ(text, util::dumps(obj, 1));
  // The file exists, but peek reports only other holders, not our own process.
  EXPECT_FALSE(peek(world).has_value());

  lock.release();
  EXPECT_FALSE(lock.owned());
  EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(SaveLockTest, stale_or_damaged_lock_files_are_replaced) {
  // None of these names a live holder: the id is dead, not positive, missing or not a number, or
  // the text is no JSON object at all. All of them must be taken over without an error.
  const std::vector<std::string> stale = {
      "{\"pid\": " + std::to_string(dead_pid()) + ", \"source\": \"game\"}",
      "{\"pid\": 0, \"source\": \"game\"}",
      "{\"pid\": -1, \"source\": \"game\"}",
      "{\"source\": \"game\"}",
      "{}",
      "[1, 2]",
      "not json at all",
      "{\"pid\": \"abc\"}",
      "{\"pid\": null}",
  };
  for (const auto& text : stale) {
    SCOPED_TRACE(text);
    write_lock(text);
    // peek has to run before acquire, which replaces the stale text.
    EXPECT_FALSE(peek(world).has_value());
    Lock lock = acquire(world, "buildapi");
    EXPECT_TRUE(lock.owned());
    EXPECT_EQ(read_lock()["pid"], ::getpid());
    EXPECT_EQ(read_lock()["source"], "buildapi");
    lock.release();
    EXPECT_FALSE(fs::exists(lock_file()));
  }
}

// Takers started at the same instant: exactly one wins each round and every other one gets
// the held refusal, also when the round starts from a stale file that all of them take over.
TEST_F(SaveLockTest, racing_takers_get_exactly_one_lock_per_round) {
  constexpr int ROUNDS = 24, TAKERS = 8;
  const std::string stale = "{\"pid\": " + std::to_string(dead_pid()) + ", \"source\": \"game\"}";
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Even rounds start without a lock file, odd ones from a stale file.
    if (round % 2 == 1) write_lock(stale);
    // Three pipes keep the round in step. Closing go starts all takers together, answers brings
    // back one letter from each, and done holds them until all letters are in. If the winner
    // released earlier, a slow taker could win as well and the round would show two winners.
    int go[2], answers[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(answers), 0);
    ASSERT_EQ(::pipe(done), 0);
    std::vector<pid_t> takers;
    for (int t = 0; t < TAKERS; ++t) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(go[1]);
        ::close(answers[0]);
        ::close(done[1]);
        char byte = 0;
        (void)!::read(go[0], &byte, 1);  // end of file: everybody starts now
        // W is an owned lock and U an unowned one; H is a refusal that names the holder and M a
        // refusal with another text. E stands for any other exception.
        char verdict = 'E';
        // Declared outside the try block, so the winner's lock outlives it and is held until done
        // closes.
        Lock lock;
        try {
          lock = acquire(world, "buildapi");
          verdict = lock.owned() ? 'W' : 'U';
        } catch (const SaveLocked& e) {
          verdict = std::string(e.what()).find("is locked by buildapi pid") != std::string::npos ? 'H' : 'M';
        } catch (...) {
          verdict = 'E';
        }
        (void)!::write(answers[1], &verdict, 1);
        (void)!::read(done[0], &byte, 1);  // the winner holds on until every answer is in
        // _exit runs neither destructors nor exit hooks, so the winner must release by hand or the
        // file would stay for the next round.
        lock.release();
        ::_exit(0);
      }
      takers.push_back(pid);
    }
    ::close(go[0]);
    ::close(answers[1]);
    ::close(done[0]);
    ::close(go[1]);
    std::string verdicts;
    char byte = 0;
    while (verdicts.size() < std::size_t(TAKERS) && ::read(answers[0], &byte, 1) == 1) verdicts += byte;
    ::close(done[1]);
    ::close(answers[0]);
    for (pid_t pid : takers) ::waitpid(pid, nullptr, 0);
    std::sort(verdicts.begin(), verdicts.end());
    // H sorts before W, so with eight takers the only right result is "HHHHHHHW".
    EXPECT_EQ(verdicts, std::string(TAKERS - 1, 'H') + "W");
    EXPECT_FALSE(fs::exists(lock_file()));
    // The folder must be empty after the round; a temporary file left by a losing taker would be
    // reported here.
    for (const auto& e : fs::directory_iterator(world)) ADD_FAILURE() << "left behind: " << e.path();
  }
}

TEST_F(SaveLockTest, a_lock_of_our_own_process_is_lent_unowned_and_left_in_place) {
  // There is no start time in this file, so the process id alone makes the lock ours. With a time
  // from before this process started it would be stale, as a later test shows.
  const std::string text = "{\"pid\": " + std::to_string(::getpid()) + ", \"source\": \"game\"}";
  write_lock(text);
  Lock lock = acquire(world, "buildapi");
  EXPECT_FALSE(lock.owned());
  lock.release();
  EXPECT_EQ(util::read_text(lock_file()), text);
}

TEST_F(SaveLockTest, a_live_holder_in_another_process_refuses_with_the_fixed_message) {
  // The handle is static so that it outlives the body. A plain local would release the lock as the
  // body returned, before the parent was told that the child is ready.
  Child holder = Child::start([&] { static Lock held = acquire(world, "buildapi"); });
  const ordered_json on_disk = read_lock();
  ASSERT_EQ(on_disk["pid"], holder.pid);

  const auto peeked = peek(world);
  ASSERT_TRUE(peeked.has_value());
  EXPECT_EQ(*peeked, on_disk);
  try {
    acquire(world, "game");
    ADD_FAILURE() << "acquire took a held lock";
  } catch (const SaveLocked& e) {
    EXPECT_EQ(std::string(e.what()),
              "world 'my world' is locked by buildapi pid " + std::to_string(holder.pid) + " (since " +
                  on_disk["started"].get<std::string>() + ") — close it first, or delete " +
                  fs::absolute(lock_file()).string() + " if that process is truly gone");
  }
  // A refused acquire must leave the holder's file as it was.
  EXPECT_EQ(read_lock(), on_disk);

  // The holder exits normally: its exit hook releases the lock.
  EXPECT_EQ(holder.finish(), 0);
  EXPECT_FALSE(fs::exists(lock_file()));
  // The temporary handle is owned for the length of this statement and then releases the lock
  // again.
  EXPECT_TRUE(acquire(world, "game").owned());
}

TEST_F(SaveLockTest, missing_holder_fields_print_as_question_marks) {
  // The empty body makes this child nothing more than a live process id to put into a lock file.
  Child sleeper = Child::start([] {});
  write_lock("{\"pid\": " + std::to_string(sleeper.pid) + "}");
  try {
    acquire(world, "game");
    ADD_FAILURE() << "acquire took a held lock";
  } catch (const SaveLocked& e) {
    EXPECT_NE(std::string(e.what()).find("is locked by ? pid " + std::to_string(sleeper.pid) + " (since ?)"),
              std::string::npos)
        << e.what();
  }
  sleeper.finish();
}

TEST_F(SaveLockTest, an_inherited_lock_is_used_unowned) {
  Child parent = Child::start([] {});
  const std::string text = "{\"pid\": " + std::to_string(parent.pid) + ", \"source\": \"buildapi\"}";
  write_lock(text);
  // Without the variable the live parent counts as a holder. The same file must stop counting once
  // the variable names that process.
  ASSERT_TRUE(peek(world).has_value());

  ::setenv("QORVALE_LOCK_INHERIT", std::to_string(parent.pid).c_str(), 1);
  EXPECT_FALSE(peek(world).has_value());
  Lock lock = acquire(world, "game");
  EXPECT_FALSE(lock.owned());
  lock.release();
  // The lock belongs to the parent, so releasing the unowned handle must not touch the file.
  EXPECT_EQ(util::read_text(lock_file()), text);

  ::setenv("QORVALE_LOCK_INHERIT", std::to_string(parent.pid + 1).c_str(), 1);
  // The variable now names an id other than the one in the file, so the lock is foreign again and
  // refuses.
  EXPECT_THROW(acquire(world, "game"), SaveLocked);
  parent.finish();
}

// The system gave a dead holder's id to a process that started after the lock was taken:
// that process is not the holder, so the lock is stale. A holder that took its lock after it
// started, or a lock without a readable time, is judged by the id alone.
TEST_F(SaveLockTest, a_holder_id_given_to_a_younger_process_is_stale) {
  Child other = Child::start([] {});
  const auto lock_of = [](long long pid, const std::string& started) {
    return "{\"pid\": " + std::to_string(pid) + ", \"source\": \"game\", \"started\": \"" + started +
           "\", \"world\": \"my world\"}";
  };
  struct Case {
    const char* what;
    long long pid;
    std::string started;
    bool stale;
  };
  // Taken after the child started, but cut to whole seconds, so the text can lie up to a second
  // before that start. Such a lock must still count as held.
  const std::string now = lock_time_text(util::local_now());
  const std::vector<Case> cases{
      {"another process, lock from 2020", other.pid, "2020-01-01 00:00:00", true},
      {"our own id, lock from 2020", ::getpid(), "2020-01-01 00:00:00", true},
      {"init, since 2020", 1, "2020-01-01 00:00:00", true},
      {"another process, lock taken now", other.pid, now, false},
      {"another process, time not readable", other.pid, "yesterday", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_lock(lock_of(c.pid, c.started));
    // peek stays silent about stale locks and about our own process, so a value is expected only
    // for a live holder elsewhere.
    EXPECT_EQ(peek(world).has_value(), !c.stale && c.pid != ::getpid());
    if (c.stale) {
      Lock lock = acquire(world, "buildapi");
      EXPECT_TRUE(lock.owned());
      EXPECT_EQ(read_lock()["pid"], ::getpid());
      lock.release();
    } else {
      EXPECT_THROW(acquire(world, "buildapi"), SaveLocked);
    }
  }
  other.finish();
}

TEST(SaveLockLiveness, a_process_start_time_is_when_it_started) {
  const double before = double(std::time(nullptr));
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // Must be asked while the child lives, before the kill and waitpid below; a reaped process has
  // no start time, as the dead_pid check shows.
  const auto started = process_start_time(child);
  const double after = double(std::time(nullptr));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(started.has_value());
  // std::time counts whole seconds, so the bounds are rough; two seconds on either side absorb the
  // rounding.
  EXPECT_GE(*started, before - 2.0);
  EXPECT_LE(*started, after + 2.0);
  EXPECT_FALSE(process_start_time(dead_pid()).has_value());
  EXPECT_FALSE(process_start_time(0).has_value());
}

TEST_F(SaveLockTest, release_deletes_once_and_leaves_a_replaced_file_alone) {
  Lock first = acquire(world, "game");
  first.release();
  EXPECT_FALSE(fs::exists(lock_file()));
  // Plants a file that is not ours. The handle gave up its lock at the first release, so the
  // second call must not delete this one.
  write_lock("{\"pid\": 1}");
  first.release();  // a second call does nothing
  EXPECT_TRUE(fs::exists(lock_file()));

  // The planted file names process 1, which is alive, so the next acquire would be refused if it
  // stayed.
  fs::remove(lock_file());
  Lock second = acquire(world, "game");
  const std::string other = "{\"pid\": " + std::to_string(dead_pid()) + "}";
  write_lock(other);
  // This handle still owns a lock, but the file now names another process, so release has to look
  // at the file before deleting and leave it there.
  second.release();
  EXPECT_EQ(util::read_text(lock_file()), other);
}

TEST_F(SaveLockTest, a_destroyed_handle_releases_its_lock) {
  { Lock lock = acquire(world, "factory-reset"); }
  // The block above ended the handle's life without a call to release, so the destructor did the
  // work.
  EXPECT_FALSE(fs::exists(lock_file()));
}

TEST(SaveLockLiveness, own_live_and_dead_process_ids) {
  EXPECT_TRUE(pid_alive(::getpid()));
  EXPECT_TRUE(pid_alive(1));  // init: alive whether or not we may signal it
  EXPECT_FALSE(pid_alive(dead_pid()));
  // The system's kill call reads 0 as the caller's own group and -1 as every process it may
  // signal, so passing these on could wrongly look like a live process.
  EXPECT_FALSE(pid_alive(0));
  EXPECT_FALSE(pid_alive(-1));
  // Two to the 40th does not fit in a 32-bit process id; cut down to 32 bits it would become 0.
  EXPECT_FALSE(pid_alive(std::int64_t(1) << 40));
}

// A holder killed a moment ago whose parent has not reaped it yet still answers the null
// signal; it holds nothing, so a start right after the kill is not refused.
TEST_F(SaveLockTest, a_holder_that_has_ended_but_is_not_yet_reaped_holds_nothing) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  siginfo_t info{};
  // Waits for the end without reaping: the child stays a zombie until the waitpid below.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  ASSERT_EQ(::kill(child, 0), 0) << "a zombie answers the null signal";
  EXPECT_FALSE(pid_alive(child));
  // The start time is the present, so the lock is not stale by age; only the ended state of its
  // holder can make it so.
  write_lock("{\"pid\": " + std::to_string(child) + ", \"source\": \"game\", \"started\": \"" +
             lock_time_text(util::local_now()) + "\"}");
  EXPECT_FALSE(peek(world).has_value());
  Lock lock = acquire(world, "game");
  // The child is reaped only after this, so acquire also had to deal with the zombie and not with
  // a vanished id.
  EXPECT_TRUE(lock.owned());
  ::waitpid(child, nullptr, 0);
}

TEST(SaveLockLiveness, windows_rules_over_injected_calls) {
  // Each case scripts the answers of the fake system: whether the process opens, the error if it
  // does not, and the exit code if it does. Error 5 counts as alive, because access is denied only
  // to a process that exists. Exit code 259 means still running, and an unreadable code counts as
  // dead.
  struct Case {
    const char* what;
    bool opens;
    std::uint32_t open_error;
    std::optional<std::uint32_t> exit_code;
    bool alive;
  };
  const Case cases[] = {
      {"access denied: another user's process", false, 5, std::nullopt, true},
      {"no such process", false, 87, std::nullopt, false},
      {"still active", true, 0, 259u, true},
      {"exited", true, 0, 0u, false},
      {"exit code unreadable", true, 0, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counts the closes: an opened handle must be closed exactly once, also when its exit code
    // cannot be read, and nothing may be closed when the open failed.
    int closed = 0;
    std::uint32_t asked_access = 0, asked_pid = 0;
    WindowsProcessCalls calls;
    calls.open_process = [&](std::uint32_t access, std::uint32_t pid) {
      asked_access = access;
      asked_pid = pid;
      WindowsProcessCalls::Opened o;
      if (c.opens)
        o.handle = 77;
      else
        o.error = c.open_error;
      return o;
    };
    calls.exit_code = [&](std::uintptr_t h) {
      // 77 is the handle the fake open gave out; both later calls must receive that same value.
      EXPECT_EQ(h, 77u);
      return c.exit_code;
    };
    calls.close_handle = [&](std::uintptr_t h) {
      EXPECT_EQ(h, 77u);
      ++closed;
    };
    EXPECT_EQ(windows_pid_alive(4242, calls), c.alive);
    EXPECT_EQ(asked_access, 4096u);
    EXPECT_EQ(asked_pid, 4242u);
    EXPECT_EQ(closed, c.opens ? 1 : 0);
  }
}

TEST(SaveLockTime, started_text_is_zero_padded_24_hour) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so month 2 is March and prints as 03.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 2;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  EXPECT_EQ(lock_time_text(t), "2026-03-02 09:05:03");
  // With a 12-hour clock this would print 09, the same as the morning time above.
  t.tm_hour = 21;
  EXPECT_EQ(lock_time_text(t), "2026-03-02 21:05:03");
}

}  // namespace
}  // namespace qorvale
