#pragma once
// Inside this target only: GLib, GObject and GIO, opened when the program
// first connects to a session bus instead of linked. Linked, they and the
// libraries they pull in (mount tables, SELinux, regular expressions, FFI)
// were loaded and initialised by every run, a command line call included.
// Every GLib function this target calls is in the table below and is called
// through it; the header macros that call GLib have their stand-ins here.
#include <gio/gio.h>

#include "core/shared_library.hpp"

namespace velmora::desktop_services {

#define VELMORA_GIO_FUNCTIONS(X)                                                                                     \
  X(g_cancellable_cancel) X(g_cancellable_new) X(g_dbus_connection_call) X(g_dbus_connection_call_finish)            \
  X(g_dbus_connection_call_sync) X(g_dbus_connection_close_sync) X(g_dbus_connection_get_type)                       \
  X(g_dbus_connection_get_unique_name) X(g_dbus_connection_new_for_address)                                          \
  X(g_dbus_connection_new_for_address_finish) X(g_dbus_connection_register_object)                                   \
  X(g_dbus_connection_set_exit_on_close) X(g_dbus_connection_signal_subscribe)                                       \
  X(g_dbus_connection_signal_unsubscribe) X(g_dbus_connection_unregister_object) X(g_dbus_error_quark)               \
  X(g_dbus_method_invocation_return_error) X(g_dbus_method_invocation_return_value) X(g_dbus_node_info_new_for_xml)  \
  X(g_dbus_node_info_unref) X(g_error_free) X(g_filename_from_uri) X(g_free) X(g_idle_source_new)                    \
  X(g_main_context_new) X(g_main_context_pop_thread_default) X(g_main_context_push_thread_default)                   \
  X(g_main_context_ref) X(g_main_context_unref) X(g_main_loop_new) X(g_main_loop_quit) X(g_main_loop_ref)            \
  X(g_main_loop_run) X(g_main_loop_unref) X(g_object_unref) X(g_source_attach) X(g_source_set_callback)              \
  X(g_source_set_priority) X(g_source_unref) X(g_type_check_instance_cast) X(g_variant_builder_add)                  \
  X(g_variant_builder_end) X(g_variant_builder_init) X(g_variant_get) X(g_variant_get_child)                         \
  X(g_variant_get_string) X(g_variant_is_of_type) X(g_variant_iter_free) X(g_variant_iter_next) X(g_variant_lookup)  \
  X(g_variant_lookup_value) X(g_variant_n_children) X(g_variant_new) X(g_variant_new_array)                          \
  X(g_variant_new_boolean) X(g_variant_new_bytestring) X(g_variant_new_fixed_array) X(g_variant_new_int32)           \
  X(g_variant_new_object_path) X(g_variant_new_string) X(g_variant_new_uint32) X(g_variant_ref_sink)                 \
  X(g_variant_type_checked_) X(g_variant_unref)

struct GioFunctions {
  VELMORA_GIO_FUNCTIONS(VELMORA_LIBRARY_FIELD)
};

// Loads the libraries once; false when they cannot be loaded, and the
// desktop's services are then unavailable as without a session bus.
bool load_gio();
// After a load_gio() that succeeded.
const GioFunctions& gio();

// G_VARIANT_TYPE, G_DBUS_CONNECTION and G_DBUS_ERROR through the table.
inline const GVariantType* variant_type(const char* text) { return gio().g_variant_type_checked_(text); }
inline GDBusConnection* dbus_connection(GObject* object) {
  return reinterpret_cast<GDBusConnection*>(
      gio().g_type_check_instance_cast(reinterpret_cast<GTypeInstance*>(object), gio().g_dbus_connection_get_type()));
}
inline GQuark dbus_error_domain() { return gio().g_dbus_error_quark(); }

}  // namespace velmora::desktop_services
