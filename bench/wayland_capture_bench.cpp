// The screen recording's cost on a Wayland desktop beside X11's, at the same size and rate: two
// pictures a second of a 1440 x 900 screen recorded at 1152 x 720, with the pointer, a painter changing
// the screen twice a second on both. Runs inside tests/wayland_session.sh --size 1440x900 (the launcher
// bench_wayland_capture starts it there); the X11 side has an Xvfb of its own. Neither display server
// nor the Wayland side's portal and PipeWire are counted, as X's server is not: only this process.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "platform/linux/wayland_screen.h"
#include "x11_recording.h"

namespace {

using namespace ovaro::bench;

// A Wayland client of its own that fills the screen with the same changing pictures as the X11 painter.
class WaylandPainter : public ChildProcess {
 public:
  WaylandPainter() {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::prctl(PR_SET_NAME, "screen-painter");
    if (!gtk_init_check(nullptr, nullptr)) ::_exit(1);
    static std::vector<std::vector<std::uint8_t>> pictures;
    for (std::uint64_t i = 0; i < kCycle; ++i) pictures.push_back(screen_picture(i));
    static std::uint64_t shown = 0;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                       auto& picture = pictures[shown % kCycle];
                       cairo_surface_t* surface = cairo_image_surface_create_for_data(
                           picture.data(), CAIRO_FORMAT_RGB24, kScreenWidth, kScreenHeight, kScreenWidth * 4);
                       cairo_set_source_surface(cr, surface, 0, 0);
                       cairo_paint(cr);
                       cairo_surface_destroy(surface);
                       return TRUE;
                     }),
                     nullptr);
    g_timeout_add(
        500,
        +[](gpointer widget) -> gboolean {
          ++shown;
          gtk_widget_queue_draw(static_cast<GtkWidget*>(widget));
          return G_SOURCE_CONTINUE;
        },
        window);
    gtk_window_fullscreen(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    gtk_main();
    ::_exit(0);
  }
};

// The recording on Wayland and on X11 in turn in each repetition, so that both see the same machine: the
// time reported is Wayland's CPU time per second of recording (manual time, in milliseconds: 12 ms is
// 1.2 % of one core); the counters give both shares and the difference in points of a core.
void BM_RecordingOnWaylandBesideX11(benchmark::State& state) {
  if (std::getenv("WAYLAND_DISPLAY") == nullptr) return state.SkipWithError("run inside tests/wayland_session.sh");
  WaylandPainter painter;
  LoopRecording wayland(ovaro::platform::linux_::make_wayland_screen_capture());
  if (!wayland.db()) return state.SkipWithError(wayland.db().error().c_str());
  double share = 0, floor = 0;
  for (auto _ : state) {
    share = wayland.share();
    ProgramRecording x11(true);
    if (!x11.db()) return state.SkipWithError(x11.db().error().c_str());
    floor = x11.share();
    state.SetIterationTime(share);
  }
  state.counters["cpu_share_percent"] = share * 100;
  state.counters["floor_cpu_share_percent"] = floor * 100;
  state.counters["points_over_floor"] = (share - floor) * 100;
}
BENCHMARK(BM_RecordingOnWaylandBesideX11)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
