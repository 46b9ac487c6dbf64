// Choosing the session's input path: first offered first, kept while open, chosen again once
// lost; and the slots that call the chosen path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/errors.h"
#include "wayland/input_paths.h"

namespace {

using strings = std::vector<std::string>;

const std::error_code failed = std::make_error_code(std::errc::io_error);

// A path whose answers a test sets, recording each call in log as "NAME open" or "NAME move".
struct scriptedPath {
  std::string name;
  std::error_code answer;
  bool open = true;
};

std::vector<inputPath> pathsFor(std::vector<scriptedPath>& scripts, strings& log) {
  std::vector<inputPath> paths;
  for (scriptedPath& s : scripts) {
    inputBackend operations;
    operations.injectMove = [&s, &log](double, double, const std::string&) {
      log.push_back(s.name + " move");
      return std::error_code{};
    };
    operations.releaseButton = [&s, &log](const std::string& button) {
      log.push_back(s.name + " release " + button);
      return std::error_code{};
    };
    paths.push_back({s.name,
                     [&s, &log] {
                       log.push_back(s.name + " open");
                       return s.answer;
                     },
                     [&s] { return s.open; }, operations});
  }
  return paths;
}

TEST(inputPathChooser, theFirstPathThatOpensServesTheEvent) {
  struct chooseCase {
    const char* what;
    std::vector<scriptedPath> paths;
    std::error_code result;
    strings log;
  };
  const std::error_code none = errInjectionUnsupported;
  const chooseCase cases[] = {
      {"the first is offered", {{"x11", {}}, {"wlroots", {}}}, {}, {"x11 open", "x11 move"}},
      {"the first is not offered",
       {{"x11", none}, {"wlroots", {}}, {"portal", {}}},
       {},
       {"x11 open", "wlroots open", "wlroots move"}},
      {"none is offered", {{"x11", none}, {"wlroots", none}}, none, {"x11 open", "wlroots open"}},
      {"an offered path that fails to open answers for the event, and nothing after it is tried",
       {{"x11", none}, {"wlroots", failed}, {"portal", {}}},
       failed,
       {"x11 open", "wlroots open"}},
      {"no path at all", {}, none, {}},
  };
  for (chooseCase c : cases) {
    strings log;
    inputPathChooser chooser(pathsFor(c.paths, log));
    const inputBackend slots = chooser.backend();
    EXPECT_EQ(slots.injectMove(0, 0, ""), c.result) << c.what;
    EXPECT_EQ(log, c.log) << c.what;
  }
}

TEST(inputPathChooser, anOpenPathIsKeptAndALostOneChosenAgain) {
  std::vector<scriptedPath> scripts = {{"x11", errInjectionUnsupported}, {"wlroots", {}}};
  strings log;
  inputPathChooser chooser(pathsFor(scripts, log));
  const inputBackend slots = chooser.backend();
  EXPECT_FALSE(slots.injectMove(0, 0, ""));
  EXPECT_FALSE(slots.injectMove(0, 0, ""));
  scripts[1].open = false;
  EXPECT_FALSE(slots.injectMove(0, 0, ""));
  EXPECT_EQ(log, (strings{"x11 open", "wlroots open", "wlroots move", "wlroots move", "x11 open",
                          "wlroots open", "wlroots move"}));
}

TEST(inputPathChooser, emptySlotsAndReleasesAtTheEnd) {
  std::vector<scriptedPath> scripts = {{"wlroots", {}}};
  strings log;
  inputPathChooser chooser(pathsFor(scripts, log));
  const inputBackend slots = chooser.backend();
  // Nothing was chosen yet, so nothing is held: the release opens no path.
  EXPECT_FALSE(slots.releaseButton("left"));
  EXPECT_EQ(log, strings{});
  // A slot the path leaves empty is an operation this path cannot do.
  EXPECT_EQ(slots.injectText("a"), errInjectionUnsupported);
  EXPECT_FALSE(slots.releaseButton("left"));
  EXPECT_EQ(log, (strings{"wlroots open", "wlroots release left"}));
  // A path lost since holds nothing any more.
  scripts[0].open = false;
  EXPECT_FALSE(slots.releaseButton("right"));
  EXPECT_EQ(log.size(), 2u);
}

}  // namespace
