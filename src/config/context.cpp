/*
 * Copies build constants and the resolved permissions into one context value; no step here reports
 * an error.
 */
#include "config/context.h"

#include "config/build_config.h"

namespace ovaro::config {

Result<Context> generate_context() {
  Context context;
  context.identifier = kIdentifier;
  context.product_name = kProductName;
  context.version = kPackageVersion;
  // Fields left out keep the defaults of `WindowConfig`, among them the page index.html.
  context.main_window = WindowConfig{
      .label = "main",
      .title = kProductName,
      .width = 1200,
      .height = 800,
      .min_width = 1024,
      .min_height = 600,
      .visible = false,
  };
  context.update_endpoint = kUpdateFeed;
  context.authority = permissions::resolve();
  return context;
}

}  // namespace ovaro::config
