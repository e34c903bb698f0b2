/*
 * Builds the export dialog from *options, runs it modally and copies the choices back only when
 * the user confirms. The check buttons mirror their state into local variables through a toggled
 * handler, while the delay stays in its adjustment until the dialog closes. Cancelling therefore
 * leaves *options untouched.
 */
#include "host/gimp/save_dialog.h"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

namespace {

constexpr const char* kSaveProcedure = "file-fli-save";

void ReadToggle(GtkToggleButton* button, gboolean* value) {
    *value = gtk_toggle_button_get_active(button);
}

}  // namespace

bool RunSaveDialog(SaveOptions* options) {
    gimp_ui_init("file-flic", FALSE);
    GtkWidget* dialog = gimp_export_dialog_new("FLIC", "file-flic", kSaveProcedure);
    GtkWidget* box = gtk_vbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gimp_export_dialog_get_content_area(dialog)), box, TRUE, TRUE, 0);

    GtkWidget* row = gtk_hbox_new(FALSE, 6);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
    GtkWidget* label = gtk_label_new_with_mnemonic("_Delay between frames where unspecified:");
    gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
    // The page size of 0 matters: GTK subtracts it from the upper bound, so any other value would
    // put kLongestDelayMs out of reach.
    auto* delay =
        GTK_ADJUSTMENT(gtk_adjustment_new(options->defaultDelayMs, 0, kLongestDelayMs, 10, 100, 0));
    GtkWidget* spin = gtk_spin_button_new(delay, 1, 0);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), spin);
    gtk_box_pack_start(GTK_BOX(row), spin, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new("milliseconds"), FALSE, FALSE, 0);

    gboolean force = options->forceDelay, stamp = options->stamp;
    GtkWidget* forceButton =
        gtk_check_button_new_with_mnemonic("_Use the delay entered above for all frames");
    // The state is set before the handler is connected, so the handler runs only for later
    // changes. It keeps a pointer to a local, which works because the dialog is destroyed before
    // this function returns.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(forceButton), force);
    g_signal_connect(forceButton, "toggled", G_CALLBACK(ReadToggle), &force);
    gtk_box_pack_start(GTK_BOX(box), forceButton, FALSE, FALSE, 0);
    GtkWidget* stampButton =
        gtk_check_button_new_with_mnemonic("Store a _postage stamp of the first frame");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(stampButton), stamp);
    g_signal_connect(stampButton, "toggled", G_CALLBACK(ReadToggle), &stamp);
    gtk_box_pack_start(GTK_BOX(box), stampButton, FALSE, FALSE, 0);

    gtk_widget_show_all(dialog);
    bool exported = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (exported) {
        // Read before gtk_widget_destroy, since the adjustment goes with its spin button. The
        // lower bound of 0 keeps the conversion to unsigned in range.
        options->defaultDelayMs = uint32_t(gtk_adjustment_get_value(delay));
        options->forceDelay = force;
        options->stamp = stamp;
    }
    gtk_widget_destroy(dialog);
    return exported;
}
