// A GtkBin that asks for one pixel and hands its whole allocation to its
// child (gtk_page_box_module.hpp).
#include "gtk_desktop/gtk_page_box_module.hpp"

namespace velmora::gtk_desktop {
namespace {

// GObject reads the same memory as the box and as its GtkBin, so the parent must stay the first
// member.
struct VelmoraPageBox {
  GtkBin parent;
};
struct VelmoraPageBoxClass {
  GtkBinClass parent_class;
};

void ask_for_nothing(GtkWidget*, gint* minimum, gint* natural) {
  *minimum = 1;
  *natural = 1;
}

// Replaces GtkBin's own size_allocate, so it has to record the box's allocation itself. The child
// gets the same rectangle unchanged, which is right because the box has no window of its own to
// offset it; a hidden child is skipped.
void give_all_to_the_child(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child && gtk_widget_get_visible(child)) gtk_widget_size_allocate(child, allocation);
}

GType page_box_type() {
  // A type name can be registered once per process, so the static keeps the first result for later
  // calls.
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_BIN, "VelmoraPageBox", sizeof(VelmoraPageBoxClass),
      [](gpointer box_class, gpointer) {
        GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(box_class);
        widget_class->get_preferred_width = ask_for_nothing;
        widget_class->get_preferred_height = ask_for_nothing;
        widget_class->size_allocate = give_all_to_the_child;
      },
      sizeof(VelmoraPageBox),
      [](GTypeInstance* box, gpointer) { gtk_widget_set_has_window(GTK_WIDGET(box), FALSE); },
      static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

GtkWidget* new_page_box() { return GTK_WIDGET(g_object_new(page_box_type(), nullptr)); }

}  // namespace velmora::gtk_desktop
