/*
 * Edits the line server settings through a replaceable editor. EditLineSettings calls whatever
 * function Editor holds. That function starts as a modal Qt dialog with a URL field and a token
 * file field with a file picker. SetLineSettingsEditor swaps the function, and an empty one
 * restores the dialog. The dialog writes the trimmed fields back into settings only when OK closes
 * it, and returns whether it did.
 */
#include "line_settings_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls.h"

namespace kestrin {

namespace {

// settings is dereferenced at once, so it must not be null; its fields prefill the inputs.
bool DefaultEditor(QWidget* owner, LineSettings* settings) {
    QDialog dialog(owner);
    dialog.setWindowTitle(QStringLiteral("Line server"));
    auto* url = new QLineEdit(QString::fromStdString(settings->url), &dialog);
    url->setObjectName(QStringLiteral("ctl%1").arg(ctl::kLineUrl));
    url->setPlaceholderText(QStringLiteral("http://HOST:PORT (empty: none)"));
    auto* token_file = new QLineEdit(QString::fromStdString(settings->token_file), &dialog);
    token_file->setObjectName(QStringLiteral("ctl%1").arg(ctl::kLineTokenFile));
    auto* browse = new QPushButton(QStringLiteral("Browse..."), &dialog);
    browse->setObjectName(QStringLiteral("ctl%1").arg(ctl::kLineTokenBrowse));
    // Without auto-default, Enter in a field presses OK rather than opening the file picker.
    browse->setAutoDefault(false);
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&dialog, token_file] {
        const QString chosen =
            QFileDialog::getOpenFileName(&dialog, QStringLiteral("Token file"), token_file->text());
        // A cancelled picker returns an empty name, leaving the field as it was.
        if (!chosen.isEmpty()) token_file->setText(chosen);
    });
    auto* token_row = new QHBoxLayout;
    token_row->addWidget(token_file, 1);
    token_row->addWidget(browse);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Server URL:"), url);
    form->addRow(QStringLiteral("Token file:"), token_row);
    auto* note = new QLabel(
        QStringLiteral("The records of this station go to the line server as they are made; "
                       "the token stays in its file."),
        &dialog);
    note->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
    // 420 pixels wide, with the height the layout asks for.
    dialog.resize(420, dialog.sizeHint().height());
    // On Cancel or close, settings is left untouched.
    if (dialog.exec() != QDialog::Accepted) return false;
    settings->url = url->text().trimmed().toStdString();
    settings->token_file = token_file->text().trimmed().toStdString();
    return true;
}

LineSettingsEditor& Editor() {
    // A function-local static, made on first use and shared by both functions below.
    static LineSettingsEditor editor = DefaultEditor;
    return editor;
}

}  // namespace

void SetLineSettingsEditor(LineSettingsEditor editor) {
    // An empty std::function puts the default dialog back instead of leaving nothing to call.
    Editor() = editor ? std::move(editor) : LineSettingsEditor(DefaultEditor);
}

bool EditLineSettings(QWidget* owner, LineSettings* settings) {
    return Editor()(owner, settings);
}

}  // namespace kestrin
