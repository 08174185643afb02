// Placeholder bodies until the main window lands.
#include "controller/controller.h"
#include "window/section_list_model.h"

#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

// Gives the controller a minimal window: _build_ui puts a status label and a plain QListView bound
// to a SectionListModel into a vertical layout on root, and every other list and label method does
// nothing or returns an empty value.
void AbletonLANController::set_app_icon() {}
void AbletonLANController::_build_ui() {
    // addWidget reparents the label and the list to root, and the model is created with root as
    // parent, so root owns all of them.
    auto* layout = new QVBoxLayout(root);
    status_bar = new QLabel("Waiting for AbletonOSC…");
    layout->addWidget(status_bar);
    list_model = new SectionListModel(root);
    listbox = new QListView;
    listbox->setModel(list_model);
    layout->addWidget(listbox);
}
std::string AbletonLANController::progress_bar(double, int) { return {}; }
std::string AbletonLANController::render_row(int, const Cue&) { return {}; }
void AbletonLANController::rebuild_listbox() {}
void AbletonLANController::refresh_listbox_texts() {}
void AbletonLANController::refresh_labels() {}
void AbletonLANController::paint_list() {}
void AbletonLANController::listbox_clear_selection() {}
void AbletonLANController::listbox_select_row(int, bool) {}
std::optional<int> AbletonLANController::listbox_first_selected_row() const { return std::nullopt; }
