// The Qt dialog's controls by number: what the dialog controller asks of its widgets.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSaveFile>
#include <QScrollBar>

#include <algorithm>

#include "lamp_widget.h"
#include "main_dialog.h"

namespace kestrin {

namespace {

// Result texts longer than this take smaller type.
constexpr std::size_t kLongResult = 32;

// The result label's colour: green for a pass, amber for a stop, red for a failure.
// The result label in the colour of its tone; a failure's status text is long, and
// smaller type keeps it on two lines at most.
QString ResultStyle(ResultTone tone) {
    if (tone == ResultTone::kNone) return {};
    const Rgb c = ToneColour(tone);
    QString style = QStringLiteral("color: #%1%2%3;")
                        .arg(c.r, 2, 16, QLatin1Char('0'))
                        .arg(c.g, 2, 16, QLatin1Char('0'))
                        .arg(c.b, 2, 16, QLatin1Char('0'));
    if (tone == ResultTone::kFailedStatus) style += QStringLiteral(" font-size: 18px;");
    return style;
}

}  // namespace

std::string MainDialog::Text(int id) const {
    QWidget* control = Control(id);
    if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText().toStdString();
    return control ? control->property("text").toString().toStdString() : std::string();
}

void MainDialog::SetText(int id, const std::string& text) {
    QWidget* control = Control(id);
    if (auto* combo = qobject_cast<QComboBox*>(control))
        combo->setEditText(QString::fromStdString(text));
    else if (control)
        control->setProperty("text", QString::fromStdString(text));
    // The hint takes room only when there is one; the log pane gives way meanwhile.
    if (id == ctl::kHint && control) control->setVisible(!text.empty());
    // So do the counts under the lamp, shown in repeat mode.
    if (id == ctl::kCounts && control) control->setVisible(!text.empty());
}

std::vector<std::string> MainDialog::Items(int id) const {
    std::vector<std::string> items;
    QWidget* control = Control(id);
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        for (int i = 0; i < combo->count(); ++i) items.push_back(combo->itemText(i).toStdString());
    } else if (auto* list = qobject_cast<QListWidget*>(control)) {
        for (int i = 0; i < list->count(); ++i)
            items.push_back(list->item(i)->text().toStdString());
    }
    return items;
}

void MainDialog::SetItems(int id, const std::vector<std::string>& items) {
    QStringList texts;
    for (const std::string& item : items) texts << QString::fromStdString(item);
    QWidget* control = Control(id);
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        combo->clear();
        combo->addItems(texts);
    } else if (auto* list = qobject_cast<QListWidget*>(control)) {
        list->clear();
        list->addItems(texts);
    }
}

void MainDialog::AddItem(int id, const std::string& item) {
    QWidget* control = Control(id);
    if (auto* combo = qobject_cast<QComboBox*>(control))
        combo->addItem(QString::fromStdString(item));
    else if (auto* list = qobject_cast<QListWidget*>(control))
        list->addItem(QString::fromStdString(item));
}

void MainDialog::RemoveItem(int id, int index) {
    QWidget* control = Control(id);
    if (auto* combo = qobject_cast<QComboBox*>(control))
        combo->removeItem(index);
    else if (auto* list = qobject_cast<QListWidget*>(control))
        delete list->takeItem(index);
}

int MainDialog::Selection(int id) const {
    QWidget* control = Control(id);
    if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentIndex();
    if (auto* list = qobject_cast<QListWidget*>(control)) {
        const QList<QListWidgetItem*> selected = list->selectedItems();
        return selected.isEmpty() ? -1 : list->row(selected.first());
    }
    return -1;
}

void MainDialog::Select(int id, int index) {
    QWidget* control = Control(id);
    if (auto* combo = qobject_cast<QComboBox*>(control))
        combo->setCurrentIndex(index);
    else if (auto* list = qobject_cast<QListWidget*>(control))
        list->setCurrentRow(index);
}

bool MainDialog::Checked(int id) const {
    auto* box = qobject_cast<QAbstractButton*>(Control(id));
    return box != nullptr && box->isChecked();
}

void MainDialog::SetChecked(int id, bool checked) {
    if (auto* box = qobject_cast<QAbstractButton*>(Control(id))) box->setChecked(checked);
}

void MainDialog::Enable(int id, bool enabled) {
    if (QWidget* control = Control(id)) control->setEnabled(enabled);
}

void MainDialog::SetProgressRange(int maximum) {
    progress_->setRange(0, maximum);
}

void MainDialog::SetProgress(int position) {
    progress_->setValue(std::clamp(position, progress_->minimum(), progress_->maximum()));
}

void MainDialog::SetLamp(Rgb colour) {
    lamp_->SetColour(colour);
}

void MainDialog::SetLampBound(bool bound) {
    lamp_->SetBound(bound);
}

void MainDialog::SetResult(const std::string& text, ResultTone tone) {
    result_->setText(QString::fromStdString(text));
    QString style = ResultStyle(tone);
    // A difference found by the read-back names the file and the window: smaller type.
    if (tone == ResultTone::kFailed && text.size() > kLongResult)
        style += QStringLiteral(" font-size: 18px;");
    result_->setStyleSheet(style);
}

void MainDialog::AppendLog(const std::string& text) {
    QString plain = QString::fromLocal8Bit(text);
    plain.remove(QLatin1Char('\r'));
    QTextCursor cursor(log_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(plain);
    // The scroll range grows only as the text is laid out, and shrinks when a long line
    // brings the horizontal bar; FollowLogRange keeps the pane at its end meanwhile.
    if (log_following_) FollowLogEnd();
}

std::string MainDialog::LogText() const {
    return log_->toPlainText().toStdString();
}

std::string MainDialog::WriteLog(const std::string& path) const {
    QSaveFile file(QString::fromStdString(path));
    QByteArray text = log_->toPlainText().toLocal8Bit();
    if (!text.endsWith('\n')) text += '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return file.errorString().toStdString();
    return {};
}

}  // namespace kestrin
