// Owning pointers for GLib and GObject resources: one set of deleters for the
// modules that hold them.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace tessavane {

template <class T>
struct GObjectUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
// A GObject reference.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace tessavane
