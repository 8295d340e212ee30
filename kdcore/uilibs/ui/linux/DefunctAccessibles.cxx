#include <ui/linux/DefunctAccessibles.h>

#include <plat/Assertion.h>

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <utility>

namespace ui {

namespace {

using StatesFn = AtkStateSet* (*)(AtkObject*);
using NameFn = const gchar* (*)(AtkObject*);

AtkStateSet* defunct() {
  AtkStateSet* states = atk_state_set_new();
  atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
  return states;
}

// GTK's own answer of each kind of widget accessible, wrapped once however many kinds share it.
constexpr size_t kSlots = 16;
std::array<StatesFn, kSlots> widgetStates{};

template <size_t I>
AtkStateSet* widgetStatesOrDefunct(AtkObject* accessible) {
  if (!gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible))) return defunct();
  return widgetStates[I](accessible);
}

template <size_t... I>
constexpr std::array<StatesFn, kSlots> wrappers(std::index_sequence<I...>) {
  return {widgetStatesOrDefunct<I>...};
}
constexpr std::array<StatesFn, kSlots> kWrappers = wrappers(std::make_index_sequence<kSlots>());

// A notebook's page is gone once it has left its notebook: GTK takes its parent away then, and
// before that the page is no longer among the notebook's. Its states and its name (its tab's)
// would ask the notebook.
StatesFn pageStates = nullptr;
NameFn pageName = nullptr;

bool pageGone(AtkObject* page) {
  return !page->accessible_parent || atk_object_get_index_in_parent(page) < 0;
}

AtkStateSet* pageStatesOrDefunct(AtkObject* page) {
  return pageGone(page) ? defunct() : pageStates(page);
}

const gchar* pageNameWhileThere(AtkObject* page) {
  return pageGone(page) ? page->name : pageName(page);
}

}  // namespace

void answerDefunctAccessibles() {
  // The kinds (and their subclasses, which inherit the answer) that answer nothing once their
  // widget is gone.
  const GType kinds[] = {GTK_TYPE_WINDOW_ACCESSIBLE,          GTK_TYPE_BUTTON_ACCESSIBLE,
                         GTK_TYPE_TOGGLE_BUTTON_ACCESSIBLE,   GTK_TYPE_RADIO_BUTTON_ACCESSIBLE,
                         GTK_TYPE_MENU_BUTTON_ACCESSIBLE,     GTK_TYPE_LINK_BUTTON_ACCESSIBLE,
                         GTK_TYPE_LOCK_BUTTON_ACCESSIBLE,     GTK_TYPE_SCALE_BUTTON_ACCESSIBLE,
                         GTK_TYPE_EXPANDER_ACCESSIBLE,        GTK_TYPE_LABEL_ACCESSIBLE,
                         GTK_TYPE_ENTRY_ACCESSIBLE,           GTK_TYPE_SPIN_BUTTON_ACCESSIBLE,
                         GTK_TYPE_CHECK_MENU_ITEM_ACCESSIBLE, GTK_TYPE_RADIO_MENU_ITEM_ACCESSIBLE};
  // Every class first, so that all hold GTK's answers when they are wrapped: a class made later
  // copies its parent's wrapped one.
  for (GType kind : kinds)
    g_type_class_ref(kind);
  size_t used = 0;
  for (GType kind : kinds) {
    auto* klass = static_cast<AtkObjectClass*>(g_type_class_peek(kind));
    const StatesFn own = klass->ref_state_set;
    if (std::find(kWrappers.begin(), kWrappers.end(), own) != kWrappers.end()) continue;
    const size_t slot =
        std::find(widgetStates.begin(), widgetStates.begin() + used, own) - widgetStates.begin();
    if (slot == used) {
      PLAT_ASSERT(used < kSlots);
      widgetStates[used++] = own;
    }
    klass->ref_state_set = kWrappers[slot];
  }

  auto* page = static_cast<AtkObjectClass*>(g_type_class_ref(GTK_TYPE_NOTEBOOK_PAGE_ACCESSIBLE));
  pageStates = page->ref_state_set;
  pageName = page->get_name;
  page->ref_state_set = pageStatesOrDefunct;
  page->get_name = pageNameWhileThere;
}

}  // namespace ui
