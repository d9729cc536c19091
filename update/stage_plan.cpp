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

std::vector<ChunkJob> plan_chunk_jobs(const std::vector<const ManifestFile*>& files, const Manifest* installed) {
  // The installed file and offset of each chunk content the record lists.
  std::unordered_map<std::string, std::pair<const std::string*, std::uint64_t>> installed_at;
  if (installed) {
    for (const ManifestFile& f : installed->files) {
      std::uint64_t offset = 0;
      for (const ManifestChunk& c : f.chunks) {
        installed_at.emplace(c.sha256, std::make_pair(&f.path, offset));
        offset += c.size;
      }
    }
  }
  std::vector<ChunkJob> jobs;
  // By sha256 and size: a manifest that gives one content two sizes gets
  // two jobs, and the wrong one is refused as damaged.
  std::unordered_map<std::string, std::size_t> job_of;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::uint64_t offset = 0;
    for (const ManifestChunk& c : files[i]->chunks) {
      const auto [it, fresh] = job_of.emplace(c.sha256 + ":" + std::to_string(c.size), jobs.size());
      if (fresh) {
        ChunkJob job;
        job.chunk = c;
        const auto there = installed_at.find(c.sha256);
        if (there != installed_at.end()) {
          job.installed_path = *there->second.first;
          job.installed_offset = there->second.second;
        }
        jobs.push_back(std::move(job));
      }
      jobs[it->second].places.push_back({i, offset});
      offset += c.size;
    }
  }
  return jobs;
}

}  // namespace qx::update
