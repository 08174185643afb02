// What one /api/state read costs the server with a long set: building the snapshot (under state_lock in
// the program) and turning it into text.
#include "remote/device_registry.h"
#include "remote/state_snapshot.h"

#include <benchmark/benchmark.h>

namespace {

CueList make_cues(int count) {
    CueList cues;
    for (int i = 0; i < count; ++i)
        cues.push_back({"Section " + std::to_string(i + 1), i * 16.0});
    return cues;
}

void BM_SnapshotBuild(benchmark::State& state) {
    const CueList cues = make_cues(static_cast<int>(state.range(0)));
    const std::string project = "Demo Set";
    for (auto _ : state) {
        auto snapshot = state_snapshot({project, cues, 1234.5, true, 4, 4, 12, 77});
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_SnapshotBuild)->Arg(3)->Arg(30)->Arg(300);

void BM_SnapshotBuildAndText(benchmark::State& state) {
    const CueList cues = make_cues(static_cast<int>(state.range(0)));
    const std::string project = "Demo Set";
    for (auto _ : state) {
        std::string text = json_text(state_snapshot({project, cues, 1234.5, true, 4, 4, 12, 77}));
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SnapshotBuildAndText)->Arg(3)->Arg(30)->Arg(300);

// Reads between two changes of the state: the copy taken under the lock, compared with the last one.
void BM_SnapshotTextUnchanged(benchmark::State& state) {
    const SongState song{"Demo Set", make_cues(static_cast<int>(state.range(0))), 1234.5, true, 4, 4, 12, 77};
    SnapshotTextCache cache;
    for (auto _ : state) {
        std::string text = cache.text(song);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SnapshotTextUnchanged)->Arg(3)->Arg(30)->Arg(300);

void BM_DeviceListing(benchmark::State& state) {
    ClientMap clients;
    for (int i = 0; i < state.range(0); ++i)
        register_client(clients, "client_" + std::to_string(i), {"iPhone", 23, 100.0});
    for (auto _ : state) {
        std::string text = json_text(device_listing(clients, 101.0));
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_DeviceListing)->Arg(5)->Arg(100);

} // namespace
