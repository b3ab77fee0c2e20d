/*
 * Draws the lamp's sunken frame always, and a colour_-filled rectangle with a 1-pixel black
 * outline only once SetBound(true); SetColour repaints only when the colour changes.
 */
#include "lamp_widget.h"

#include <QPainter>

namespace kestrin {

LampWidget::LampWidget(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setMinimumSize(48, 24);
}

void LampWidget::SetColour(Rgb colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

void LampWidget::SetBound(bool bound) {
    bound_ = bound;
    update();
}

void LampWidget::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (!bound_) return;
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(QColor(colour_.r, colour_.g, colour_.b));
    // The -1 shrink keeps the outline's right and bottom edges inside contentsRect.
    painter.drawRect(contentsRect().adjusted(0, 0, -1, -1));
}

}  // namespace kestrin
