/* A GTK typing target for tests: one window with a single-line text field.
 *   gtk_text_field <window name> <output file>
 * After every change the field's whole text is written to <output file> (through a temporary
 * file and a rename, so a reader never sees half of it). */
#include <gtk/gtk.h>
#include <stdio.h>

static const char* g_output;

static void save_text(GtkEditable* field, gpointer unused) {
  (void)unused;
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp", g_output);
  FILE* f = fopen(tmp, "w");
  if (!f) return;
  fputs(gtk_entry_get_text(GTK_ENTRY(field)), f);
  if (fclose(f) == 0) rename(tmp, g_output);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: gtk_text_field <window name> <output file>\n");
    return 2;
  }
  g_output = argv[2];
  if (!gtk_init_check(NULL, NULL)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  GtkWidget* field = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), field);
  g_signal_connect(field, "changed", G_CALLBACK(save_text), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  save_text(GTK_EDITABLE(field), NULL);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(field);
  gtk_main();
  return 0;
}
