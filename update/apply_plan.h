// Planning an apply: the files the release drops, the folders that move in
// whole, what is set aside. Decided from what the installation and the
// staging hold, asked through a view, so that a plan is tested without
// touching files; apply.cpp verifies the staging first and runs the plan.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "update/failure.h"
#include "update/journal.h"
#include "update/manifest.h"

namespace qx::update {

// What a folder holds, asked by manifest path ('/' separators).
struct TreeView {
  // What is at the path; Missing when the path has no native form.
  std::function<platform::EntryKind(const std::string& path)> kind;
  // The files below the folder at the path, by their paths relative to it;
  // false when a name has no UTF-8 form (`files` then holds what could be
  // named).
  std::function<bool(const std::string& folder, std::vector<std::string>& files)> files_below;
};

// The view of a folder on disk.
TreeView folder_view(const std::filesystem::path& folder);

// The journal of an apply of `release` over the installed record
// (`installed`, may be null): dropped files first (a file may become a
// folder), then each file of `staged` (the manifest paths to place, in
// release order), a folder in its way set aside first. A folder the
// installation lacks whose staged copy holds exactly the files to place
// there moves in one step. A folder in the way is set aside only when it
// holds nothing but dropped files: else false with the message, before
// anything changes.
bool plan_apply(const Manifest& release, const Manifest* installed, const std::vector<std::string>& staged,
                const TreeView& install, const TreeView& staging, Journal& journal, Failure& error);

}  // namespace qx::update
