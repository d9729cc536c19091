// Planning an apply: the files the release drops, the folders that move in
// whole, what is set aside. Decided from what the installation and the
// staging hold, asked through a view, so that a plan is tested without
// touching files; apply.cpp verifies the staging first and runs the plan.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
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
  // Installation only, may be empty: for a path whose folder lies on
  // another volume than the update folder, the manifest path of the
  // topmost folder of that volume on the way to it ("" = the install
  // folder itself); none when renames from the update folder reach it.
  std::function<std::optional<std::string>(const std::string& path)> far_area;
};

// The view of a folder on disk.
TreeView folder_view(const std::filesystem::path& folder);

// The far_area of an installation on disk, from the volumes of its folders
// against the volume of `update_folder`; asks each folder once.
std::function<std::optional<std::string>(const std::string& path)> far_areas_on_disk(
    const std::filesystem::path& install, const std::filesystem::path& update_folder);

// The journal of an apply of `release` over the installed record
// (`installed`, may be null): dropped files first (a file may become a
// folder), then each file of `staged` (the manifest paths to place, in
// release order), a folder in its way set aside first. A folder the
// installation lacks whose staged copy holds exactly the files to place
// there moves in one step. A folder in the way is set aside only when it
// holds nothing but dropped files: else false with the message, before
// anything changes. Steps on another volume (install.far_area) are far
// steps, and file by file: no folder moves whole across volumes.
bool plan_apply(const Manifest& release, const Manifest* installed, const std::vector<std::string>& staged,
                const TreeView& install, const TreeView& staging, Journal& journal, Failure& error);

}  // namespace qx::update
