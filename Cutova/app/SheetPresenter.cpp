#include "app/SheetPresenter.h"

namespace cutova {

SheetPresenter::SheetPresenter(Published<bool>& flag, QWidget* host, Factory factory)
    : QObject(host), flag_(flag), host_(host), factory_(std::move(factory)) {
    subscription_ = flag_.subscribe(
        this, [this](bool) { sync(); }, Delivery::currentThenChanges);
}

SheetPresenter::~SheetPresenter() {
    subscription_.cancel();
    if (sheet_) {
        // The host is going away; the sheet goes with it without touching the flag.
        sheet_->disconnect(this);
        delete sheet_;
    }
}

void SheetPresenter::setActive(bool active) {
    active_ = active;
    sync();
}

void SheetPresenter::sync() {
    const bool wanted = active_ && flag_.get();
    if (wanted && !sheet_) {
        QDialog* sheet = factory_(host_);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // The window's own commands that hold while a sheet covers it (Quit): the sheet has the
        // keys then, and the window's menu is shut off behind it.
        if (QWidget* window = host_->window(); window && window != sheet) sheet->addActions(window->actions());
        connect(sheet, &QDialog::finished, this, [this] {
            sheet_ = nullptr;
            if (flag_.get()) flag_ = false;
        });
        sheet_ = sheet;
        sheet->open();
    } else if (!wanted && sheet_) {
        QDialog* sheet = sheet_;
        sheet_ = nullptr;
        sheet->disconnect(this);
        sheet->close();
    }
}

} // namespace cutova
