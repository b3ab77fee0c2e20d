/*
 * Builds the About box: a 32-pixel standard computer icon, top-aligned beside the about text, over
 * a right-aligned "I See" button that accepts the dialog.
 */
#include "about_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "controls.h"
#include "operator_texts.h"

namespace kestrin {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About"));

    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));

    // Its text is written as the box opens, like the rest of the box's content.
    auto* text = new QLabel(this);
    // Each control carries its number twice: in the object name, as "ctl" followed by the number,
    // and in the controlId property.
    text->setObjectName(QStringLiteral("ctl%1").arg(ctl::kAboutText));
    text->setProperty("controlId", ctl::kAboutText);
    text->setText(QString::fromStdString(AboutText()));

    auto* ok = new QPushButton(QStringLiteral("I See"), this);
    ok->setObjectName(QStringLiteral("ctl%1").arg(ctl::kOk));
    ok->setProperty("controlId", ctl::kOk);
    // As the default button, "I See" is pressed by Enter.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    // Stretch 1 gives the text all spare width; the icon keeps its size.
    top->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
}

}  // namespace kestrin
