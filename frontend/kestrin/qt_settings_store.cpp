/*
 * Keeps the dialog's remembered settings in QSettings: setters only buffer values in pending_, and
 * Save writes them all and syncs. Every read opens the store anew, so a value that is set but not
 * yet saved is not seen by the getters.
 */
#include "qt_settings_store.h"

namespace kestrin {

std::unique_ptr<QSettings> QtSettingsStore::Open() const {
    // An empty file name selects the native per-user store under the organisation and application
    // names; otherwise the store is an INI file at that path.
    if (file_.isEmpty())
        return std::make_unique<QSettings>(QStringLiteral("Borvane"), QStringLiteral("Kestrin"));
    return std::make_unique<QSettings>(file_, QSettings::IniFormat);
}

std::string QtSettingsStore::Text(const char* key) const {
    return Open()->value(QLatin1String(key)).toString().toStdString();
}

int QtSettingsStore::Number(const char* key) const {
    // Missing keys read as 0, false, or an empty string or list.
    return Open()->value(QLatin1String(key), 0).toInt();
}

bool QtSettingsStore::Flag(const char* key) const {
    return Open()->value(QLatin1String(key), false).toBool();
}

std::vector<std::string> QtSettingsStore::List(const char* key) const {
    std::vector<std::string> list;
    for (const QString& item : Open()->value(QLatin1String(key)).toStringList())
        list.push_back(item.toStdString());
    return list;
}

void QtSettingsStore::SetText(const char* key, const std::string& value) {
    pending_[QLatin1String(key)] = QString::fromStdString(value);
}

void QtSettingsStore::SetNumber(const char* key, int value) {
    pending_[QLatin1String(key)] = value;
}

void QtSettingsStore::SetFlag(const char* key, bool value) {
    pending_[QLatin1String(key)] = value;
}

void QtSettingsStore::SetList(const char* key, const std::vector<std::string>& value) {
    QStringList list;
    for (const std::string& item : value) list << QString::fromStdString(item);
    pending_[QLatin1String(key)] = list;
}

bool QtSettingsStore::Save() {
    const auto settings = Open();
    for (auto it = pending_.cbegin(); it != pending_.cend(); ++it)
        settings->setValue(it.key(), it.value());
    // pending_ is cleared even when the sync then fails, so the next Save does not write those
    // values again.
    pending_.clear();
    settings->sync();
    // False when the sync met an access or format error.
    return settings->status() == QSettings::NoError;
}

}  // namespace kestrin
