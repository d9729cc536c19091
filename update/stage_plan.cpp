// One download per distinct content.
#include "update/stage_plan.h"

#include <string>
#include <unordered_map>

namespace qx::update {

std::vector<BlobJob> plan_blob_jobs(const std::vector<ManifestFile>& queue, const std::vector<ManifestFile>& staged) {
  std::unordered_map<std::string, const ManifestFile*> on_disk;
  for (const ManifestFile& f : staged) on_disk.emplace(f.sha256, &f);
  std::vector<BlobJob> jobs;
  std::unordered_map<std::string, std::size_t> job_of;  // sha256 -> index in jobs
  for (const ManifestFile& f : queue) {
    const auto [it, fresh] = job_of.emplace(f.sha256, jobs.size());
    if (!fresh) {
      jobs[it->second].copies.push_back(f);
      continue;
    }
    BlobJob job;
    const auto there = on_disk.find(f.sha256);
    if (there != on_disk.end()) {
      job.source = *there->second;
      job.source_staged = true;
      job.copies.push_back(f);
    } else {
      job.source = f;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace qx::update
