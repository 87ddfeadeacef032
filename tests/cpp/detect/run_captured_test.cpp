#include "velmora/detect/command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "temp_dir.hpp"

namespace velmora {
namespace {

using test::TempDir;

class RunCaptured : public ::testing::Test {
 protected:
  TempDir dir;

  std::string script(const std::string& name, const std::string& body) {
    const auto path = dir.write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
};

TEST_F(RunCaptured, OutputOnlyWhenTheCommandExitsWithZero) {
  const struct {
    const char* body;
    std::optional<std::string> output;
  } cases[] = {
      {"printf '0\\n1\\n'", "0\n1\n"},
      {"echo \"$1|$2\"", "--query-gpu=index|--format=csv,noheader\n"},
      {"echo 0; exit 1", std::nullopt},
      {"echo 0; kill -9 $$", std::nullopt},
      {"cat; echo done", "done\n"},                       // standard input is empty, not inherited
      {"echo oops >&2; echo 2", "2\n"},                    // standard error is not part of the output
      {"head -c 1000000 /dev/zero >&2; echo 3", "3\n"},  // nor can it fill up and stall the child
  };
  for (const auto& c : cases) {
    const std::string command = script("cmd", c.body);
    EXPECT_EQ(run_captured({command, "--query-gpu=index", "--format=csv,noheader"}), c.output) << c.body;
  }
}

TEST_F(RunCaptured, LargeOutputArrivesWhole) {
  const auto output = run_captured({script("big", "head -c 3000000 /dev/zero | tr '\\0' 'x'")});
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, std::string(3000000, 'x'));
}

TEST_F(RunCaptured, CommandsThatCannotStartGiveNothing) {
  const auto not_executable = dir.write("plain", "#!/bin/sh\necho 0\n");
  EXPECT_EQ(run_captured({not_executable.string()}), std::nullopt);
  EXPECT_EQ(run_captured({(dir.path() / "missing").string()}), std::nullopt);
  EXPECT_EQ(run_captured({}), std::nullopt);
}

TEST_F(RunCaptured, FoundThroughTheSearchPath) {
  script("velmora-fake-tool", "echo found");
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", (dir.path().string() + ":" + saved).c_str(), 1);
  const auto output = run_captured({"velmora-fake-tool"});
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(output, "found\n");
  EXPECT_EQ(run_captured({"velmora-fake-tool"}), std::nullopt);
}

}  // namespace
}  // namespace velmora
