// SPDX-License-Identifier: GPL-3.0-or-later
// LoadPosts and SavePosts of 100 000 records, each set against the plain I/O of
// the same bytes: one read of the whole file decoded into the same records, and
// one write, fsync, rename and fsync of the folder of the same image.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "bench/support.h"
#include "core/files.h"
#include "core/text.h"

namespace {

// Four benchmarks run through the process's working directory: each one moves into a folder, does
// its file work there in the timed loop, and leaves set-up and freeing outside the timing.
// Collector picks the seconds per iteration out of the library's reports and files them under the
// benchmark's function name. After the runs, main looks those names up in pairs and prints a row
// for each pair, so the strings it passes must match the function names exactly.
constexpr int kRecords = 100000;

// The folder with the posts.dat that the loads read, made once.
const std::filesystem::path& Folder() {
  static TempDir folder(std::filesystem::temp_directory_path(), "files-bench");
  static bool written = false;
  // The flag is set only after the write returns, so if that throws, the next call tries again.
  if (!written) {
    bench::WriteWatchList(folder.path(), kRecords, "http://127.0.0.1:9/forums/post_test.php", 300);
    written = true;
  }
  return folder.path();
}

// Appends kRecords new records with post ids 1 to 100000 in list order; the list then holds the
// pointers.
void FillList(ForumData& data) {
  for (int i = 1; i <= kRecords; ++i) {
    SPostInfo* post = NewPostInfo();
    SetField(post->title, "topic " + std::to_string(i));
    post->forum_id = 3;
    post->post_id = i;
    post->replies = bench::kReplies;
    post->last_request = 45000.5;
    data.post_list.push_back(post);
  }
}

void BM_LoadPosts(benchmark::State& state) {
  std::filesystem::current_path(Folder());
  for (auto _ : state) {
    auto data = std::make_unique<ForumData>();
    if (LoadPosts(*data) != kFileOk) state.SkipWithError("LoadPosts failed");
    benchmark::DoNotOptimize(data->post_list.size());
    state.PauseTiming();
    data.reset();  // freeing the records is not part of the load
    state.ResumeTiming();
  }
}

// The same result with one read of the whole file.
void BM_ReadWholeFileAndDecode(benchmark::State& state) {
  std::filesystem::current_path(Folder());
  for (auto _ : state) {
    auto data = std::make_unique<ForumData>();
    const int fd = ::open("posts.dat", O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // One read may return fewer bytes than asked, so the loop goes on from done; an error or an
    // early end of file stops it, and done then counts only the bytes really read.
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    // Only whole records are decoded: with two records and 10 bytes read, the third step fails the
    // test and the tail is left out.
    for (size_t at = 0; at + kPostRecordSize <= done; at += kPostRecordSize) {
      SPostInfo* post = NewPostInfo();
      DecodePostRecord(*reinterpret_cast<const unsigned char(*)[kPostRecordSize]>(&bytes[at]),
                       *post);
      data->post_list.push_back(post);
    }
    benchmark::DoNotOptimize(data->post_list.size());
    state.PauseTiming();
    data.reset();
    state.ResumeTiming();
  }
}

void BM_SavePosts(benchmark::State& state) {
  TempDir folder(std::filesystem::temp_directory_path(), "files-bench-save");
  std::filesystem::current_path(folder.path());
  ForumData data;
  FillList(data);
  // The records come from FillList with no LoadPosts before, so the flag is set by hand.
  data.posts_file_read = true;
  for (auto _ : state) {
    if (SavePosts(data) != kFileOk) state.SkipWithError("SavePosts failed");
  }
  // The working directory must move elsewhere before folder is destroyed on return.
  std::filesystem::current_path(Folder());
}

// The same bytes written in one write to a new file, flushed and renamed over the old.
void BM_WriteFsyncRename(benchmark::State& state) {
  TempDir folder(std::filesystem::temp_directory_path(), "files-bench-write");
  std::filesystem::current_path(folder.path());
  std::vector<unsigned char> image(kRecords * kPostRecordSize);
  {
    // This scope frees the records before timing starts; only the encoded image is kept.
    ForumData data;
    FillList(data);
    unsigned char* out = image.data();
    for (const SPostInfo* post : data.post_list) {
      EncodePostRecord(*post, *reinterpret_cast<unsigned char(*)[kPostRecordSize]>(out));
      out += kPostRecordSize;
    }
  }
  for (auto _ : state) {
    const int fd = ::open("posts.dat.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A short write counts as failure, as does a failed open, since write on descriptor -1 returns
    // -1; the rename is then skipped.
    const bool ok = ::write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
    ::fsync(fd);
    ::close(fd);
    if (!ok || ::rename("posts.dat.tmp", "posts.dat") != 0) state.SkipWithError("write failed");
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);  // the rename made durable, as the program's save does
    ::close(dir);
  }
  std::filesystem::current_path(Folder());
}

// Wall time is what counts here, because waiting for the disk uses no CPU time; five repetitions
// give Collector five values per name.
BENCHMARK(BM_LoadPosts)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_ReadWholeFileAndDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_SavePosts)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_WriteFsyncRename)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// Keeps the time of every repetition, to print the table's rows at the end.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Repetitions also produce aggregate runs such as mean and median, which would be counted as
      // extra samples; zero iterations would divide by zero.
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      // The accumulated time covers all iterations: 0.5 s over 10 gives 0.05 s.
      seconds[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                    static_cast<double>(run.iterations));
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> seconds;
};

std::string Ms(const bench::Stats& s) {
  return bench::Triple({s.min * 1e3, s.median * 1e3, s.max * 1e3, s.count}, 1, "ms");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  collector.SetOutputStream(&std::cerr);
  collector.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  auto row = [&](const std::string& what, const std::string& ours, const std::string& ref,
                 const std::string& ref_name) {
    const bench::Stats o = bench::Summarise(collector.seconds[ours]);
    const bench::Stats r = bench::Summarise(collector.seconds[ref]);
    // A benchmark filter can leave one side without times, and the ratio needs both.
    if (o.count == 0 || r.count == 0) return;
    // The ratio is ours over the reference: 60 ms against 40 ms prints 1.50×, so above 1 means
    // slower than plain I/O.
    bench::PrintRow(
        {what, Ms(o), ref_name, Ms(r), bench::Fixed(o.median / r.median, 2) + "×", "—", "—"});
  };
  row("4 LoadPosts, 100 000 records (53.4 MB)", "BM_LoadPosts", "BM_ReadWholeFileAndDecode",
      "one read() of the file, same decoding");
  row("4 SavePosts, 100 000 records (53.4 MB)", "BM_SavePosts", "BM_WriteFsyncRename",
      "one write(), fsync, rename, folder fsync of the same bytes");
  // Folder's static directory is destroyed after main returns, so the process steps out of it
  // first.
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  return 0;
}
