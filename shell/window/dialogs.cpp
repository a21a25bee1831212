/*
 * Shows file, confirmation and password dialogs for callers on other threads. Every dialog goes
 * through ask(), which creates it on the window's thread, opens it there and blocks the caller
 * until it is finished. The public functions supply only the two parts that differ: how to set the
 * dialog up and how to turn its end into a value. The file dialogs share a further layer that sets
 * size and starting folder.
 */
#include "shell/window/dialogs.hpp"

#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include "shell/core/product.hpp"
#include "shell/platform/qt.hpp"

namespace shell::dialogs {
namespace {

/// Shows the dialog that `prepare` sets up, without a nested event loop, and answers with `read(dialog, result code)`.
template <class Dialog, class Prepare, class Read>
auto ask(QWidget& parent, Prepare prepare, Read read) {
  // The caller stays blocked until `finish` runs, so references and views that it captured remain
  // valid throughout.
  return await_window_thread<std::invoke_result_t<Read, Dialog&, int>>([&parent, prepare, read](auto finish) {
    auto* dialog = new Dialog{&parent};
    prepare(*dialog);
    // The signal comes for acceptance and cancelling alike, so the waiting thread is released
    // either way. The dialog is still emitting it here, hence deleteLater(), which also leaves it
    // readable for `read`.
    QObject::connect(dialog, &QDialog::finished, [dialog, read, finish](int result) {
      dialog->deleteLater();
      finish(read(*dialog, result));
    });
    dialog->open();
  });
}

/// Where a dialog opens when the user has not chosen yet: not the folder that the program happened to start in.
QString start_folder(QStandardPaths::StandardLocation wanted) {
  const QString folder = QStandardPaths::writableLocation(wanted);
  // For example, a user without a Pictures folder starts in the home folder.
  return QDir{folder}.exists() ? folder : QDir::homePath();
}

// Runs `prepare` last, so that it can replace the defaults, as open_image() and save_file() do
// with the folder.
template <class Prepare>
std::vector<Path> ask_for_files(QWidget& parent, Prepare prepare) {
  const auto prepare_sized = [prepare](QFileDialog& dialog) {
    // Qt's own size leaves the columns of names, sizes and dates cut short.
    dialog.resize(860, 540);
    dialog.setDirectory(start_folder(QStandardPaths::HomeLocation));
    prepare(dialog);
  };
  return ask<QFileDialog>(parent, prepare_sized, [](const QFileDialog& dialog, int result) {
    std::vector<Path> paths;
    // The result must be checked, because a file dialog can name a selection, such as the current
    // folder, even when it was cancelled.
    if (result == QDialog::Accepted)
      std::ranges::transform(dialog.selectedFiles(), std::back_inserter(paths), std_path);
    return paths;
  });
}

// Turns the empty list of a cancelled dialog into nullopt.
std::optional<Path> only(const std::vector<Path>& paths) {
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

}  // namespace

std::vector<Path> open_files(QWidget& parent) {
  return ask_for_files(parent, [](QFileDialog& dialog) { dialog.setFileMode(QFileDialog::ExistingFiles); });
}

std::optional<Path> open_image(QWidget& parent) {
  return only(ask_for_files(parent, [](QFileDialog& dialog) {
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDirectory(start_folder(QStandardPaths::PicturesLocation));
    dialog.setNameFilter("Image (*.png *.jpg *.jpeg *.webp)");
  }));
}

std::optional<Path> save_file(QWidget& parent, std::string_view suggested_name) {
  return only(ask_for_files(parent, [suggested_name](QFileDialog& dialog) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDirectory(start_folder(QStandardPaths::DownloadLocation));
    dialog.selectFile(qt_text(suggested_name));
  }));
}

bool confirm_account_removal(QWidget& parent) {
  return ask<QMessageBox>(
      parent,
      [](QMessageBox& box) {
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle("Remove this account?");
        box.setText("Every chat and contact of this account is deleted from this computer. This cannot be undone.");
        box.addButton("&Remove account", QMessageBox::DestructiveRole);
        // Cancel is the default, so that pressing Enter at once deletes nothing.
        box.setDefaultButton(box.addButton("Cancel", QMessageBox::RejectRole));
      },
      [](const QMessageBox& box, int) { return box.buttonRole(box.clickedButton()) == QMessageBox::DestructiveRole; });
}

// The language follows from the first word of `reason`: "menampilkan X" gives "Masukkan kata sandi
// login Anda untuk menampilkan X.", and other texts complete the English sentence.
std::optional<std::string> ask_password(QWidget& parent, std::string_view reason) {
  return ask<QInputDialog>(
      parent,
      [reason](QInputDialog& dialog) {
        const bool indonesian = reason.starts_with("menampilkan");
        dialog.setWindowTitle(indonesian ? "Konfirmasi pemilik" : "Confirm it is you");
        dialog.setLabelText(
            QString{indonesian ? "Masukkan kata sandi login Anda untuk %1." : "Enter your login password to %1."}.arg(
                qt_text(reason)));
        dialog.setTextEchoMode(QLineEdit::Password);
      },
      [](const QInputDialog& dialog, int result) {
        // An empty field that was accepted gives an empty string, which differs from the nullopt
        // of a cancelled dialog.
        return result == QDialog::Accepted ? std::optional{dialog.textValue().toStdString()} : std::nullopt;
      });
}

}  // namespace shell::dialogs
