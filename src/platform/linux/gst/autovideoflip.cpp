// A GStreamer plugin with one element, `autovideoflip`: a bin around the stock `videoflip` that turns each
// frame as its orientation tag says. WebKit's recorder builds its video encoder around an element of this
// name, which GStreamer ships only from 1.24 on; without it every recorded piece is empty. The program puts
// this plugin's folder first on GST_PLUGIN_PATH before the web view starts.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <initializer_list>

namespace {

enum { kPropZero, kPropVideoDirection };

struct AutoVideoFlip {
  GstBin parent;
  GstElement* flip;
};

struct AutoVideoFlipClass {
  GstBinClass parent_class;
};

GType auto_video_flip_get_type();
G_DEFINE_TYPE(AutoVideoFlip, auto_video_flip, GST_TYPE_BIN)

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw(ANY)"));
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw(ANY)"));

// The property callers set ("auto" from WebKit) is the inner element's own.
void set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  auto* self = reinterpret_cast<AutoVideoFlip*>(object);
  if (id == kPropVideoDirection)
    g_object_set_property(G_OBJECT(self->flip), "video-direction", value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  auto* self = reinterpret_cast<AutoVideoFlip*>(object);
  if (id == kPropVideoDirection)
    g_object_get_property(G_OBJECT(self->flip), "video-direction", value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void auto_video_flip_class_init(AutoVideoFlipClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = set_property;
  object_class->get_property = get_property;
  g_object_class_install_property(
      object_class, kPropVideoDirection,
      g_param_spec_enum("video-direction", "Video direction", "How each frame is turned",
                        GST_TYPE_VIDEO_ORIENTATION_METHOD, GST_VIDEO_ORIENTATION_AUTO,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Automatic video flip", "Filter/Effect/Video",
                                        "Turns video frames as their orientation tag says", "Ovaro");
}

void auto_video_flip_init(AutoVideoFlip* self) {
  self->flip = gst_element_factory_make("videoflip", "flip");
  if (!self->flip) return;  // no plugins-good: the element stays without pads and fails to link
  gst_util_set_object_arg(G_OBJECT(self->flip), "video-direction", "auto");
  gst_bin_add(GST_BIN(self), self->flip);
  for (const char* name : {"sink", "src"}) {
    GstPad* target = gst_element_get_static_pad(self->flip, name);
    gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new(name, target));
    gst_object_unref(target);
  }
}

gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "autovideoflip", GST_RANK_NONE, auto_video_flip_get_type());
}

}  // namespace

#define PACKAGE "ovaro-student"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, autovideoflip, "Automatic video flip for the recorder",
                  plugin_init, "1.0", "Proprietary", "ovaro-student", "ovaro-student")
