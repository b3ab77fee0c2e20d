// The About box: the program's icon, a line about the program and "I See".
#pragma once

#include <QDialog>

namespace kestrin {

class AboutDialog : public QDialog {
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace kestrin
