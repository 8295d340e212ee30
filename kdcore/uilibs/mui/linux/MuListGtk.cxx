// Lists (a GtkTreeView over a GtkListStore in a scrolled window) and pagers (a GtkFixed holding
// the pages, under a GtkNotebook's tabs for the tabbed kind). See MuViewsGtk.h.
#include <mui/MuContainers.h>
#include <mui/MuCreators.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/MuList.h>
#include <mui/linux/MuCommonGtk.h>
#include <mui/linux/MuViewsGtk.h>

#include <plat/TimerManager.h>
#include <plat/getColor.h>
#include <ui/ImageList.h>
#include <ui/NamedImage.h>
#include <ui/linux/GtkBinding.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mui {

namespace {

constexpr const char* kColumnIdKey = "mui-column-id";

GdkRGBA toRgba(const plat::Rgb& c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
}

// A report list of single selection. The owner's row callback (MuListRowCallback) decides which
// rows can be selected and how cells look. The keyboard moves over the rows that can be selected
// and types ahead on the first text column; the selection the user changes is reported once per
// change, however many steps GTK takes for it.
class MuListGtk final : public MuList,
                        private HeadlessPeer::Content,
                        private plat::Timer::Callback {
 public:
  MuListGtk(MuElement* parent, const char* id, int style, void* rowCallback)
      : MuList(parent, id, style, rowCallback), deselection_(this) {
    attachPeer(
        std::make_unique<HeadlessPeer>(this, static_cast<HeadlessPeer::Content*>(this), parent));
    if (!ui::haveGtk()) return;
    images_.create(metrics().iconSize, metrics().iconSize, 10, ui::ImageList::ILC_COLOR32, true);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    view_ = GTK_TREE_VIEW(g_object_ref_sink(gtk_tree_view_new()));
    gtk_tree_view_set_headers_visible(view_, (style & kHeaders) != 0);
    gtk_tree_view_set_headers_clickable(view_, FALSE);
    gtk_tree_view_set_enable_search(view_, FALSE);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view_);
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_SINGLE);
    gtk_tree_selection_set_select_function(selection, allowSelect, this, nullptr);
    g_signal_connect(selection, "changed", G_CALLBACK(onSelectionChanged), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(onKeyPress), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(onButtonPress), this);
    g_signal_connect(view_, "row-activated", G_CALLBACK(onRowActivated), this);
    // The width it shows is what the auto columns share.
    g_signal_connect_after(view_, "size-allocate", G_CALLBACK(onAllocated), this);
    gtk_container_add(GTK_CONTAINER(scrolled), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    rebuildStore();
    setControl(scrolled, GTK_WIDGET(view_));
    gtkview::showWidget(this, scrolled);
  }

  ~MuListGtk() override {
    deselection_.stop();
    if (!view_) return;
    g_signal_handlers_disconnect_by_data(gtk_tree_view_get_selection(view_), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_tree_selection_set_select_function(gtk_tree_view_get_selection(view_), nullptr, nullptr,
                                           nullptr);
    g_object_unref(store_);
    g_object_unref(view_);
  }

  void select(int row) override {
    int target = selectable(row) ? row : -1;
    if (target == getSelection()) return;
    selected_ = target;
    reported_ = target;
    if (!view_) return;
    syncing_ = true;
    setViewSelection(target);
    syncing_ = false;
    ensureVisible(target);
  }

  int getSelection() override {
    if (!view_) return selected_;
    GtkTreeIter iter;
    GtkTreeModel* model;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view_), &model, &iter))
      return -1;
    return rowOf(&iter);
  }

  void addColumn(int id, int kind, const char* title, int width) override {
    MuList::addColumn(id, kind, title, width);
    if (kind == kTextColumn && firstTextColumn_ < 0) firstTextColumn_ = id;
    requestedWidths_.push_back(kind == kImageColumn ? metrics().iconSize : width);
    if (!view_) return;
    rebuildStore();
    const int index = static_cast<int>(columns().size()) - 1;
    GtkTreeViewColumn* column = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(column, title ? title : "");
    g_object_set_data(G_OBJECT(column), kColumnIdKey, GINT_TO_POINTER(id));
    if (kind == kImageColumn) {
      GtkCellRenderer* cell = gtk_cell_renderer_pixbuf_new();
      gtk_tree_view_column_pack_start(column, cell, FALSE);
      gtk_tree_view_column_set_cell_data_func(column, cell, drawImage, this, nullptr);
      gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
      gtk_tree_view_column_set_fixed_width(column, metrics().iconSize);
    } else {
      GtkCellRenderer* cell = gtk_cell_renderer_text_new();
      g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
      gtk_tree_view_column_pack_start(column, cell, TRUE);
      gtk_tree_view_column_add_attribute(column, cell, "text", index);
      if (rowCallback)
        gtk_tree_view_column_set_cell_data_func(column, cell, styleCell, this, nullptr);
      // A width of 0 leaves the column to GTK; an auto column (negative) is sized below.
      if (width != 0) {
        gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
        if (width > 0) gtk_tree_view_column_set_fixed_width(column, width);
      }
    }
    gtk_tree_view_append_column(view_, column);
    sizeColumns();
  }

  void insertRow(int index) override {
    if (index < 0 || index >= rowCount()) index = rowCount();
    MuList::insertRow(index);
    if (!store_) return;
    GtkTreeIter iter;
    gtk_list_store_insert(store_, &iter, index);
    for (size_t c = 0; c < columns().size(); ++c)
      if (columns()[c].kind == kImageColumn)
        gtk_list_store_set(store_, &iter, static_cast<int>(c), -1, -1);
  }

  void removeRow(int index) override {
    if (index < 0 || index >= rowCount()) return;
    MuList::removeRow(index);
    if (selected_ >= rowCount()) selected_ = -1;
    GtkTreeIter iter;
    if (!store_ || !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, index))
      return;
    syncing_ = true;
    gtk_list_store_remove(store_, &iter);
    syncing_ = false;
    reported_ = getSelection();
  }

  void clear() override {
    MuList::clear();
    selected_ = reported_ = -1;
    if (!store_) return;
    syncing_ = true;
    gtk_list_store_clear(store_);
    syncing_ = false;
  }

  void setCell(int row, int columnId, const char* text) override {
    if (!storeCell(row, columnId, text) || !store_) return;
    GtkTreeIter iter;
    if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, row)) return;
    int c = columnIndex(columnId);
    if (columns()[c].kind == kImageColumn)
      gtk_list_store_set(store_, &iter, c, imageIndex(text), -1);
    else
      gtk_list_store_set(store_, &iter, c, text ? text : "", -1);
  }

  void ensureVisible(int row) override {
    if (!view_ || row < 0 || row >= rowCount()) return;
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_scroll_to_cell(view_, path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
  }

  void invalidateRow(int row) override {
    if (!view_) return;
    GtkTreeIter iter;
    if (row >= 0 && gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, row)) {
      GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
      gtk_tree_model_row_changed(GTK_TREE_MODEL(store_), path, &iter);
      gtk_tree_path_free(path);
      return;
    }
    gtk_widget_queue_draw(GTK_WIDGET(view_));
  }

 protected:
  // Each column as wide as its widest text (an image column an icon), and a margin round each;
  // without GTK, as the headless list measures.
  int contentWidth(int) override {
    int width = view_ ? kColumnMargin * (static_cast<int>(columns().size()) + 1) : 0;
    for (int c = 0, n = static_cast<int>(columns().size()); c < n; ++c)
      width += columns()[c].kind == kImageColumn ? metrics().iconSize
               : view_                           ? widestText(c)
                                                 : metrics().buttonWidth;
    return width;
  }
  int contentHeightForWidth(int) override { return 4 * metrics().controlHeight; }

 private:
  // Room round a column's text.
  static constexpr int kColumnMargin = 12;
  // The longest part of a cell that is measured, in characters.
  static constexpr long kMeasuredCharacters = 255;

  // The widest text of a column in the list's font, each cut to its first 255 characters.
  int widestText(int column) {
    PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(view_), nullptr);
    int widest = 0;
    for (const Row& row : rows()) {
      if (static_cast<size_t>(column) >= row.size()) continue;
      const std::string& text = row[column];
      const char* valid = nullptr;
      g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), &valid);
      const char* end = text.c_str();
      for (long n = 0; n < kMeasuredCharacters && end < valid; ++n)
        end = g_utf8_next_char(end);
      pango_layout_set_text(layout, text.c_str(), static_cast<int>(end - text.c_str()));
      int width = 0;
      pango_layout_get_pixel_size(layout, &width, nullptr);
      widest = std::max(widest, width);
    }
    g_object_unref(layout);
    return widest;
  }

  // Auto columns share the width the list shows less what the other columns take; sized to
  // their content instead (kFitContent), the last of them also takes what is left of one share.
  // GTK gives a title no less than its button needs (it complains of less), and until the list
  // has a width of its own, it sizes them by their titles.
  void sizeColumns() {
    if (!allocated_) return;
    const int n = static_cast<int>(columns().size());
    int share = gtk_widget_get_allocated_width(GTK_WIDGET(view_)), autos = 0;
    for (int c = 0; c < n; ++c)
      if (requestedWidths_[c] >= 0)
        share -= requestedWidths_[c];
      else
        ++autos;
    if (autos == 0) return;
    share /= autos;
    const bool fit = (listStyle & kFitContent) != 0;
    int sum = 0, last = -1;
    std::vector<int> widths(n, 0);
    for (int c = 0; c < n; ++c) {
      if (requestedWidths_[c] >= 0) continue;
      widths[c] = fit ? widestText(c) + kColumnMargin : share;
      sum += widths[c];
      last = c;
    }
    if (fit && share > sum) widths[last] += share - sum;
    for (int c = 0; c < n; ++c) {
      GtkTreeViewColumn* column = gtk_tree_view_get_column(view_, c);
      if (requestedWidths_[c] >= 0 || !column) continue;
      int title = 0;
      if (gtk_tree_view_get_headers_visible(view_))
        gtk_widget_get_preferred_width(gtk_tree_view_column_get_button(column), &title, nullptr);
      const int width = std::max(widths[c], title);
      if (gtk_tree_view_column_get_fixed_width(column) != width)
        gtk_tree_view_column_set_fixed_width(column, width);
    }
  }

  static void onAllocated(GtkWidget*, GdkRectangle*, gpointer self) {
    auto* list = static_cast<MuListGtk*>(self);
    list->allocated_ = true;
    list->sizeColumns();
  }

  bool selectable(int row) {
    if (row < 0 || row >= rowCount()) return false;
    auto* callback = static_cast<MuListRowCallback*>(rowCallback);
    return !callback || callback->isSelectable(this, row);
  }

  int rowOf(GtkTreeIter* iter) {
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(store_), iter);
    int row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return row;
  }

  void setViewSelection(int row) {
    ownChange_ = true;
    setViewSelectionNow(row);
    ownChange_ = false;
  }

  void setViewSelectionNow(int row) {
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view_);
    if (row < 0) {
      gtk_tree_selection_unselect_all(selection);
      return;
    }
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_set_cursor(view_, path, nullptr, FALSE);
    gtk_tree_selection_select_path(selection, path);
    gtk_tree_path_free(path);
  }

  // What the user asks for: the change reaches the observers through the selection's signal.
  void selectIfAllowed(int row) {
    if (!selectable(row)) {
      if (listStyle & kKeepSelection) return;
      row = -1;
    }
    if (row == getSelection()) return;
    setViewSelection(row);
    if (row >= 0) ensureVisible(row);
  }

  // One step of the arrow keys: the next selectable row that way; past the ends the selection
  // stays.
  void move(int step) {
    int start = getSelection();
    if (start < 0 && step < 0) start = rowCount();
    int i = start + step;
    while (i >= 0 && i < rowCount() && !selectable(i))
      i += step;
    if (i >= 0 && i < rowCount()) selectIfAllowed(i);
  }

  void moveToEnd(bool last) {
    int n = rowCount();
    for (int k = 0; k < n; ++k) {
      int i = last ? n - 1 - k : k;
      if (selectable(i)) {
        selectIfAllowed(i);
        return;
      }
    }
  }

  // The next row after the selected one, wrapping, whose first text starts with the character.
  void typeAhead(gunichar typed) {
    int column = columnIndex(firstTextColumn_);
    int n = rowCount();
    if (column < 0 || n == 0) return;
    gunichar wanted = g_unichar_tolower(typed);
    int from = getSelection();
    for (int k = 1; k <= n; ++k) {
      int i = (from + k + n) % n;
      const std::string& text = rows()[i][column];
      if (text.empty() || !g_utf8_validate(text.c_str(), -1, nullptr)) continue;
      if (g_unichar_tolower(g_utf8_get_char(text.c_str())) != wanted) continue;
      if (selectable(i)) {
        selectIfAllowed(i);
        return;
      }
    }
  }

  int imageIndex(const char* name) {
    if (!name || !*name) return -1;
    auto known = std::find(imageNames_.begin(), imageNames_.end(), name);
    if (known != imageNames_.end()) return static_cast<int>(known - imageNames_.begin());
    int size = metrics().iconSize;
    ui::NamedImagePtr image = ui::getNamedImage(name, rfb::Point(size, size));
    if (!image || image->width() <= 0) return -1;
    int index = images_.addImage(*image);
    if (index < 0) return -1;
    imageNames_.emplace_back(name);
    return index;
  }

  // A new store with a column for each of the list's, holding what the list holds.
  void rebuildStore() {
    std::vector<GType> types;
    for (const Column& c : columns())
      types.push_back(c.kind == kImageColumn ? G_TYPE_INT : G_TYPE_STRING);
    if (types.empty()) types.push_back(G_TYPE_STRING);
    GtkListStore* store = gtk_list_store_newv(static_cast<int>(types.size()), types.data());
    for (const Row& row : rows()) {
      GtkTreeIter iter;
      gtk_list_store_append(store, &iter);
      for (size_t c = 0; c < columns().size() && c < row.size(); ++c) {
        if (columns()[c].kind == kImageColumn)
          gtk_list_store_set(store, &iter, static_cast<int>(c), imageIndex(row[c].c_str()), -1);
        else
          gtk_list_store_set(store, &iter, static_cast<int>(c), row[c].c_str(), -1);
      }
    }
    int selected = store_ ? getSelection() : -1;
    syncing_ = true;
    gtk_tree_view_set_model(view_, GTK_TREE_MODEL(store));
    if (store_) g_object_unref(store_);
    store_ = store;
    if (selected >= 0) setViewSelection(selected);
    syncing_ = false;
  }

  static void drawImage(GtkTreeViewColumn* column, GtkCellRenderer* cell, GtkTreeModel* model,
                        GtkTreeIter* iter, gpointer self) {
    auto* list = static_cast<MuListGtk*>(self);
    int c = list->columnIndex(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(column), kColumnIdKey)));
    int index = -1;
    if (c >= 0) gtk_tree_model_get(model, iter, c, &index, -1);
    g_object_set(cell, "pixbuf",
                 index >= 0 && index < list->images_.count() ? list->images_.image(index) : nullptr,
                 nullptr);
  }

  // The owner's style of a cell: colours by name (an unknown one keeps the default), weight and
  // size.
  static void styleCell(GtkTreeViewColumn* column, GtkCellRenderer* cell, GtkTreeModel*,
                        GtkTreeIter* iter, gpointer self) {
    auto* list = static_cast<MuListGtk*>(self);
    auto* callback = static_cast<MuListRowCallback*>(list->rowCallback);
    int columnId = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(column), kColumnIdKey));
    plat::Markup::Style style;
    bool styled = callback->cellStyle(list, list->rowOf(iter), columnId, style);
    plat::Rgb rgb;
    bool text = styled && !style.colour.isNull() && plat::getColor(style.colour.c_str(), &rgb);
    GdkRGBA colour = toRgba(rgb);
    g_object_set(cell, "foreground-rgba", text ? &colour : nullptr, "foreground-set", text,
                 nullptr);
    bool back =
        styled && !style.background.isNull() && plat::getColor(style.background.c_str(), &rgb);
    colour = toRgba(rgb);
    g_object_set(cell, "cell-background-rgba", back ? &colour : nullptr, "cell-background-set",
                 back, "weight", styled ? style.weight : 400, "scale",
                 styled ? style.size / 120.0 : 1.0, nullptr);
  }

  // GTK selects by itself only for a click: not the row under the cursor when the list takes the
  // focus, nor a row its own keys would reach.
  static gboolean allowSelect(GtkTreeSelection*, GtkTreeModel*, GtkTreePath* path,
                              gboolean selected, gpointer self) {
    auto* list = static_cast<MuListGtk*>(self);
    if (selected) return TRUE;
    if (!list->ownChange_ && !isClick(gtk_get_current_event())) return FALSE;
    return list->selectable(gtk_tree_path_get_indices(path)[0]);
  }

  // Takes the event.
  static bool isClick(GdkEvent* event) {
    if (!event) return false;
    GdkEventType type = event->type;
    gdk_event_free(event);
    return type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS ||
           type == GDK_BUTTON_RELEASE;
  }

  // A row became selected: reported at once. The selection went: reported when no other row
  // takes it in the same turn of the loop, so a move is one change.
  static void onSelectionChanged(GtkTreeSelection*, gpointer self) {
    auto* list = static_cast<MuListGtk*>(self);
    if (list->syncing_) return;
    int now = list->getSelection();
    list->selected_ = now;
    if (now < 0) {
      if (list->reported_ >= 0) list->deselection_.start(0);
      return;
    }
    list->deselection_.stop();
    if (now == list->reported_) return;
    list->reported_ = now;
    list->sendEvent(Changed);
  }

  bool timerFired(plat::Timer*) override {
    if (getSelection() < 0 && reported_ >= 0) {
      reported_ = -1;
      sendEvent(Changed);
    }
    return false;
  }

  // The list's own keys; Tab, Return, Escape and shortcuts go on to the dialog.
  static gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* list = static_cast<MuListGtk*>(self);
    switch (event->keyval) {
      case GDK_KEY_Up:
      case GDK_KEY_KP_Up:
      case GDK_KEY_Page_Up:
      case GDK_KEY_KP_Page_Up:
        list->move(-1);
        return TRUE;
      case GDK_KEY_Down:
      case GDK_KEY_KP_Down:
      case GDK_KEY_Page_Down:
      case GDK_KEY_KP_Page_Down:
        list->move(1);
        return TRUE;
      case GDK_KEY_Home:
      case GDK_KEY_KP_Home:
        list->moveToEnd(false);
        return TRUE;
      case GDK_KEY_End:
      case GDK_KEY_KP_End:
        list->moveToEnd(true);
        return TRUE;
      case GDK_KEY_Tab:
      case GDK_KEY_ISO_Left_Tab:
      case GDK_KEY_KP_Tab:
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
      case GDK_KEY_Escape:
        return FALSE;
    }
    if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return FALSE;
    if (gunichar typed = gdk_keyval_to_unicode(event->keyval); typed && g_unichar_isprint(typed))
      list->typeAhead(typed);
    return TRUE;
  }

  // A click on a row that cannot be selected, or on empty space, only focuses the list; empty
  // space clears the selection unless the list keeps it.
  static gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* list = static_cast<MuListGtk*>(self);
    if (event->button != 1 || event->window != gtk_tree_view_get_bin_window(list->view_))
      return FALSE;
    GtkTreePath* path = nullptr;
    bool onRow =
        gtk_tree_view_get_path_at_pos(list->view_, static_cast<int>(event->x),
                                      static_cast<int>(event->y), &path, nullptr, nullptr, nullptr);
    int row = onRow ? gtk_tree_path_get_indices(path)[0] : -1;
    if (path) gtk_tree_path_free(path);
    if (onRow && list->selectable(row)) return FALSE;
    gtk_widget_grab_focus(GTK_WIDGET(list->view_));
    if (!onRow && !(list->listStyle & kKeepSelection)) list->selectIfAllowed(-1);
    return TRUE;
  }

  // A double click; Return belongs to the dialog.
  static void onRowActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer self) {
    if (isClick(gtk_get_current_event())) static_cast<MuListGtk*>(self)->sendEvent(ItemActivated);
  }

  GtkTreeView* view_ = nullptr;
  GtkListStore* store_ = nullptr;
  std::vector<int> requestedWidths_;  // in column order; an image column's is its icon's
  ui::ImageList images_;
  std::vector<std::string> imageNames_;
  plat::Timer deselection_;
  int firstTextColumn_ = -1;
  int selected_ = -1;       // without GTK
  int reported_ = -1;       // the selection the observers last heard of
  bool syncing_ = false;    // the change is code's: not reported
  bool ownChange_ = false;  // the change is the list's own, code's or its keys'
  bool allocated_ = false;  // GTK has given the list its width
};

// Pages in a GtkFixed, each at the place the layout gives it. The tabbed kind draws a notebook's
// tabs and frame behind them, its pages empty; a tab the user picks selects the page.
class MuPagerGtk final : public MuPager, private HeadlessPeer::Content {
 public:
  MuPagerGtk(MuElement* parent, const char* id, int type) : MuPager(parent, id, type) {
    attachPeer(
        std::make_unique<HeadlessPeer>(this, static_cast<HeadlessPeer::Content*>(this), parent));
    if (!ui::haveGtk()) return;
    GtkWidget* fixed = gtk_fixed_new();
    if (type == kTabs) {
      notebook_ = GTK_NOTEBOOK(g_object_ref_sink(gtk_notebook_new()));
      gtk_notebook_set_scrollable(notebook_, TRUE);
      gtk_fixed_put(GTK_FIXED(fixed), GTK_WIDGET(notebook_), 0, 0);
      gtk_widget_show(GTK_WIDGET(notebook_));
      g_signal_connect(notebook_, "switch-page", G_CALLBACK(onSwitchPage), this);
    }
    gtkview::showWidget(this, fixed);
  }

  // The tabs go with the pages, before GTK destroys the notebook with them (see removeTab).
  ~MuPagerGtk() override {
    removeAllChildren();
    if (!notebook_) return;
    g_signal_handlers_disconnect_by_data(notebook_, this);
    g_object_unref(notebook_);
  }

  void addChild(MuElement* element) override {
    MuPager::addChild(element);
    if (notebook_) {
      GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      gtk_widget_show(page);
      syncing_ = true;
      gtk_notebook_append_page(notebook_, page, gtk_label_new(element->id() ? element->id() : ""));
      gtk_notebook_set_current_page(notebook_, selected());
      syncing_ = false;
    }
    layoutChildren();
  }

  void eraseChild(MuElement* element) override {
    int index = -1;
    for (int i = 0, n = getChildCount(); i < n; ++i)
      if (getChild(i) == element) index = i;
    if (notebook_ && index >= 0) removeTab(index);
    MuPager::eraseChild(element);
    selectionChanged();
    layoutChildren();
  }

  void removeAllChildren() override {
    MuPager::removeAllChildren();
    if (!notebook_) return;
    while (int n = gtk_notebook_get_n_pages(notebook_))
      removeTab(n - 1);
  }

  void pageTitleChanged(int index) override {
    if (!notebook_) return;
    GtkWidget* page = gtk_notebook_get_nth_page(notebook_, index);
    const char* title = pageTitle(index);
    if (page) gtk_notebook_set_tab_label_text(notebook_, page, title ? title : "");
  }

  void selectionChanged() override {
    if (!notebook_ || selected() >= gtk_notebook_get_n_pages(notebook_)) return;
    syncing_ = true;
    gtk_notebook_set_current_page(notebook_, selected());
    syncing_ = false;
  }

  void layoutChildren() override {
    MuPager::layoutChildren();
    Size s = getSize();
    if (notebook_) gtk_widget_set_size_request(GTK_WIDGET(notebook_), s.width, s.height);
    MuElement* page = getChild(selected());
    if (!page) return;
    if (type != kTabs) {
      page->setPos({0, 0});
      page->setSize(s);
      return;
    }
    const Metrics& m = metrics();
    page->setPos({m.frameMargin, tabHeight() + m.frameMargin});
    page->setSize({std::max(0, s.width - 2 * m.frameMargin),
                   std::max(0, s.height - tabHeight() - 2 * m.frameMargin)});
  }

  int getWidth(int height) override {
    int widest = 0;
    for (int i = 0, n = getChildCount(); i < n; ++i)
      widest = std::max(widest, getChild(i)->getWidth(height - chrome().height));
    return widest + chrome().width;
  }

  int getHeightForWidth(int width) override {
    int highest = 0;
    for (int i = 0, n = getChildCount(); i < n; ++i)
      highest = std::max(highest, getChild(i)->getHeightForWidth(width - chrome().width));
    return highest + chrome().height;
  }

 protected:
  int contentWidth(int) override { return 0; }
  int contentHeightForWidth(int) override { return 0; }

 private:
  // GTK tells a screen reader that a tab went once it has left the notebook, and the reader's
  // question for its label then finds no such tab (a GTK critical): with the tabs hidden for the
  // moment, the label is not asked for.
  void removeTab(int index) {
    syncing_ = true;
    gtk_notebook_set_show_tabs(notebook_, FALSE);
    gtk_notebook_remove_page(notebook_, index);
    gtk_notebook_set_show_tabs(notebook_, TRUE);
    syncing_ = false;
  }

  // The strip of tabs: what the notebook asks for with its empty pages (without the size the
  // pager gives it), at least controlHeight.
  int tabHeight() {
    int height = metrics().controlHeight;
    if (notebook_ && gtk_notebook_get_n_pages(notebook_) > 0)
      height = std::max(height, naturalSize(GTK_WIDGET(notebook_), -1).height);
    return height;
  }

  Size chrome() {
    if (type != kTabs) return {};
    const Metrics& m = metrics();
    return {2 * m.frameMargin, tabHeight() + 2 * m.frameMargin};
  }

  static void onSwitchPage(GtkNotebook*, GtkWidget*, guint index, gpointer self) {
    auto* pager = static_cast<MuPagerGtk*>(self);
    int i = static_cast<int>(index);
    if (pager->syncing_ || i == pager->selected() || i >= pager->getChildCount()) return;
    pager->selectPage(i);
  }

  GtkNotebook* notebook_ = nullptr;
  bool syncing_ = false;
};

MuList* createList(MuContainer* parent, const char* id, int style, void* rowCallback) {
  return new MuListGtk(parent, id, style, rowCallback);
}

MuPager* createPager(MuContainer* parent, const char* id, int type) {
  return new MuPagerGtk(parent, id, type);
}

MuListCreator headlessList = nullptr;
MuPagerCreator headlessPager = nullptr;

}  // namespace

namespace gtkview {

void showWidget(MuElement* element, GtkWidget* widget) {
  if (!ui::haveGtk()) return;
  MuElement* parent = element->parent();
  GtkWidget* fixed = parent && parent->peer()
                         ? ui::widgetOf(static_cast<os::Hwnd>(parent->peer()->nativeWindow()))
                         : nullptr;
  fixed = ui::contentOf(fixed);
  if (fixed && GTK_IS_FIXED(fixed)) gtk_fixed_put(GTK_FIXED(fixed), widget, 0, 0);
  setElement(widget, element);
  ui::bindWidget(static_cast<os::Hwnd>(element->peer()->nativeWindow()), widget);
}

void installListCreators(bool install) {
  if (install) {
    headlessList = muListFactory;
    headlessPager = muPagerFactory;
  }
  muListFactory = install ? createList : headlessList;
  muPagerFactory = install ? createPager : headlessPager;
}

}  // namespace gtkview

void installViewGtkCreators(bool install) {
  gtkview::installListCreators(install);
  gtkview::installScrollCreators(install);
  gtkview::installPopupMenuCreator(install);
  gtkview::installTextCreators(install);
}

}  // namespace mui
