// The Qt dialog's remembered choices (dialog_settings.h) in QSettings: an INI file, or
// the user's own Kestrin settings.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <string>
#include <vector>

#include "dialog_settings.h"

namespace kestrin {

class QtSettingsStore : public SettingsStore {
public:
    // file: an INI file, or empty for the user's own settings.
    explicit QtSettingsStore(QString file) : file_(std::move(file)) {}

    std::string Text(const char* key) const override;
    int Number(const char* key) const override;
    bool Flag(const char* key) const override;
    std::vector<std::string> List(const char* key) const override;
    void SetText(const char* key, const std::string& value) override;
    void SetNumber(const char* key, int value) override;
    void SetFlag(const char* key, bool value) override;
    void SetList(const char* key, const std::vector<std::string>& value) override;
    bool Save() override;

private:
    // Opened for each use, so that another dialog's writes are seen.
    std::unique_ptr<QSettings> Open() const;

    QString file_;
    QVariantMap pending_;
};

}  // namespace kestrin
