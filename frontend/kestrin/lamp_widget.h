// The status lamp: a sunken frame filled with the lamp's colour.
#pragma once

#include <QFrame>

#include "lamp_blink.h"

namespace kestrin {

class LampWidget : public QFrame {
public:
    explicit LampWidget(QWidget* parent = nullptr);

    void SetColour(Rgb colour);
    Rgb Colour() const { return colour_; }
    // Until the kernel is loaded the lamp is not drawn, only its frame.
    void SetBound(bool bound);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Rgb colour_ = kWhite;
    bool bound_ = false;
};

}  // namespace kestrin
