// The main of every test program: GoogleTest's, except that a program whose every test was
// skipped ends with 77, which ctest counts as skipped rather than passed. Failures and sanitizer
// reports keep their own exit codes, so they are never taken for a skip.
//
// Children crash unseen where a program in between reaps them (the agent of a server a test
// started): every program notes its children's crashes in the file NB_CHILD_CRASH_LOG names
// (plat/ChildEnd.h). Each run has a file of its own, and each note fails the test that ran when
// it came, naming the child.

#include <plat/ChildEnd.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The crash-note file of this run, in a folder of its own, removed at the end.
class CrashNotes {
 public:
  // A death test's child runs main again (deathChild): its parent's file serves it.
  explicit CrashNotes(bool deathChild) {
    if (deathChild) return;
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/nb-crashes-XXXXXX";
    if (!mkdtemp(folder.data())) return;
    // Children that run as another account append too; none can list or read the folder.
    chmod(folder.c_str(), 0711);
    folder_ = folder;
    file_ = folder + "/notes";
    const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0622);
    if (fd >= 0) {
      fchmod(fd, 0622);
      close(fd);
    }
    setenv(plat::kChildCrashLogVar, file_.c_str(), 1);
  }
  ~CrashNotes() {
    if (folder_.empty()) return;
    unlink(file_.c_str());
    rmdir(folder_.c_str());
  }
  CrashNotes(const CrashNotes&) = delete;
  CrashNotes& operator=(const CrashNotes&) = delete;

  // The whole lines noted since the last call.
  std::vector<std::string> next() {
    std::vector<std::string> notes;
    if (file_.empty()) return notes;
    std::ifstream in(file_);
    in.seekg(read_);
    for (std::string line; std::getline(in, line) && !in.eof();) {
      notes.push_back(line);
      read_ = in.tellg();
    }
    return notes;
  }

 private:
  std::string folder_;
  std::string file_;
  std::streamoff read_ = 0;
};

class ChildCrashCheck : public ::testing::EmptyTestEventListener {
 public:
  explicit ChildCrashCheck(CrashNotes* notes) : notes_(notes) {}

  // Called before GoogleTest's printer ends the test, so the failure shows with the test.
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const std::string& note : notes_->next())
      ADD_FAILURE() << "a child process crashed: " << note;
  }

 private:
  CrashNotes* notes_;
};

}  // namespace

int main(int argc, char** argv) {
  bool deathChild = false;
  for (int i = 1; i < argc; ++i)
    deathChild = deathChild || strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0;
  ::testing::InitGoogleTest(&argc, argv);
  CrashNotes notes(deathChild);
  // Listeners end a test in reverse order: appended last, this one comes before the printer.
  ::testing::UnitTest::GetInstance()->listeners().Append(new ChildCrashCheck(&notes));
  if (int failed = RUN_ALL_TESTS()) return failed;
  // Children that outlived the last test still fail the program.
  bool crashed = false;
  for (const std::string& note : notes.next()) {
    fprintf(stderr, "a child process crashed after the last test: %s\n", note.c_str());
    crashed = true;
  }
  if (crashed) return 1;
  const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
  return unit->skipped_test_count() > 0 && unit->successful_test_count() == 0 ? 77 : 0;
}
