/*
 * Gives the update tests their shared surroundings. Tests derive from UpdateFixture, sign
 * installers with its key, serve offers from its feed and pass environment() to the update
 * commands. The fake tool in that environment copies what it sees into a list that runs() returns,
 * and answers with tool_answer_, which a test sets beforehand to make an install fail. The journal
 * and the held store share one folder, so notes() and store_ see what the commands left there.
 */
#pragma once
// An update manager over a scratch folder, a loopback installer feed, installers signed in the
// test, and an updater environment whose package tool is a fake that records what it was asked.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "events.hpp"
#include "feed_server.hpp"
#include "journal/journal.hpp"
#include "scratch_dir.hpp"
#include "shell/config.hpp"
#include "test_signer.hpp"
#include "update/commands.hpp"
#include "update/held_store.hpp"

namespace test_support {

inline const std::string kUpdatePath = "/api/desktop/update/linux/x86_64/1.16.2";

// What the fake package tool saw while it ran.
struct PackageRun {
  // The last argument is taken to be the path of the package file.
  std::vector<std::string> args;
  std::string content;       // of the package file
  unsigned file_mode = 0;    // its permission bits
  unsigned folder_mode = 0;  // those of its folder
  std::filesystem::path folder;
};

class UpdateFixture : public ::testing::Test {
 protected:
  // GoogleTest allows one stderr capture at a time, so a test on this fixture must not start
  // another.
  void SetUp() override { ::testing::internal::CaptureStderr(); }
  void TearDown() override { ::testing::internal::GetCapturedStderr(); }

  shell::Config config(const std::string& public_key) const {
    shell::Config config;
    config.plugins["updater"] = {{"pubkey", public_key}};
    return config;
  }
  shell::Config config() const { return config(key_.public_key_text()); }

  update::Environment environment(std::string kind = "deb") {
    // The scratch folder is made here rather than in SetUp, so it exists once an environment has
    // been asked for.
    std::filesystem::create_directories(scratch_);
    return update::Environment{
        "1.16.2",
        std::move(kind),
        std::nullopt,
        http::Options{{}, {}, "PellucorDesktop/1.16.2", feed_.ca_file(), true},
        [this](const std::vector<std::string>& args) -> common::Result<void> {
          // Content and modes are read during the call, so tests can still compare them if the
          // file is removed afterwards. The lambda holds this, so the environment must not outlive
          // the fixture.
          PackageRun run{args, {}, 0, 0, {}};
          std::filesystem::path file = args.back();
          run.content = read_file(file);
          struct stat info {};
          // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file
          // type. If stat fails, the mode stays 0.
          if (::stat(file.c_str(), &info) == 0) run.file_mode = info.st_mode & 07777;
          if (::stat(file.parent_path().c_str(), &info) == 0) run.folder_mode = info.st_mode & 07777;
          run.folder = file.parent_path();
          std::lock_guard lock(runs_mutex_);
          runs_.push_back(run);
          return tool_answer_;
        },
        scratch_,
        "/usr/bin/pellucor",
    };
  }

  std::string sign_installer(const std::string& installer, const std::string& version) const {
    return key_.sign(installer, "timestamp:1\tfile:setup\tversion:" + version);
  }

  // The feed's answer offering `version` with `signature`, downloadable at `path`.
  std::string offer_json(const std::string& version, const std::string& signature,
                         const std::string& path = "/setup.deb") const {
    return nlohmann::json{{"version", version},
                          {"notes", "better"},
                          {"pub_date", "2026-01-02T03:04:05Z"},
                          {"url", feed_.url(path)},
                          {"signature", signature}}
        .dump();
  }

  common::Result<nlohmann::ordered_json> check(update::UpdateManager& manager, std::string base = "") {
    // An empty base means the fixture's own feed.
    return finish(update::update_check(manager, config_, environment(), base.empty() ? feed_.base() : base));
  }

  std::vector<std::string> notes() const {
    std::vector<std::string> texts;
    // take empties the journal, so a second call returns only what was noted since the first.
    for (auto& entry : journal::Journal(held_folder_).take()) texts.push_back(entry["text"]);
    return texts;
  }

  std::vector<PackageRun> runs() {
    // Returns a copy made under the lock, so callers can look through it while a run is being
    // added.
    std::lock_guard lock(runs_mutex_);
    return runs_;
  }

  // The order of these members matters: the folders are built from dir_, the store from the held
  // folder, and config_ from key_. Being first, dir_ is also destroyed after the others.
  ScratchDir dir_;
  std::filesystem::path held_folder_ = dir_ / "update";
  std::filesystem::path scratch_ = dir_ / "tmp";
  update::HeldStore store_{held_folder_};
  TestKey key_ = TestKey::generate();
  shell::Config config_ = config();
  FeedServer feed_;
  common::Result<void> tool_answer_;

 private:
  std::mutex runs_mutex_;
  std::vector<PackageRun> runs_;
};

}  // namespace test_support
