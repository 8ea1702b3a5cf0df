/*
 * Draws the wizard's pictures at run time into square, transparent pixmaps of the requested size.
 * Every coordinate is a fraction of that size, so one picture serves every size. blank gives the
 * empty square, and each public function paints onto it with antialiasing. drawCard is shared by
 * the vCard and logo pictures and lays the card out in units of a tenth of its width.
 */
#include "shell/gui/Pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace mrby {
namespace {

const QColor kBlue(96, 141, 187);

QPixmap blank(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    return pm;
}

// A contact card: a head and shoulders beside three text lines.
void drawCard(QPainter& p, const QRectF& r) {
    p.setPen(QPen(kBlue.darker(140), r.width() / 40));
    p.setBrush(QColor(250, 250, 252));
    p.drawRoundedRect(r, r.width() / 12, r.width() / 12);
    // Each part of the card is placed in tenths of the card's width: for vCardPicture(100) the
    // card is 92 wide, so u is 9.2 and the head circle is 20.24 across.
    const qreal u = r.width() / 10;
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(r.left() + 1.2 * u, r.top() + 1.3 * u, 2.2 * u, 2.2 * u));
    QPainterPath shoulders;
    shoulders.addRoundedRect(QRectF(r.left() + 0.8 * u, r.top() + 3.7 * u, 3.0 * u, 2.2 * u), u, u);
    p.drawPath(shoulders);
    p.setBrush(kBlue.lighter(130));
    // The three text bars start 1.6u down and sit 1.5u apart, and the third is cut to 3.0u so the
    // block reads as text.
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(
            QRectF(r.left() + 4.6 * u, r.top() + (1.6 + 1.5 * i) * u, (i == 2 ? 3.0 : 4.4) * u, 0.7 * u),
            0.3 * u, 0.3 * u);
}

} // namespace

QPixmap vCardPicture(int size) {
    QPixmap pm = blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // This leaves 4% of the size on each side and spans 20% to 82% of the height, so the card is
    // centred horizontally.
    drawCard(p, QRectF(size * 0.04, size * 0.2, size * 0.92, size * 0.62));
    return pm;
}

QPixmap arrowPicture(bool up, int size) {
    QPixmap pm = blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPainterPath arrow;
    arrow.moveTo(s * 0.5, s * 0.08);
    arrow.lineTo(s * 0.88, s * 0.5);
    arrow.lineTo(s * 0.64, s * 0.5);
    arrow.lineTo(s * 0.64, s * 0.92);
    arrow.lineTo(s * 0.36, s * 0.92);
    arrow.lineTo(s * 0.36, s * 0.5);
    arrow.lineTo(s * 0.12, s * 0.5);
    arrow.closeSubpath();
    // For a down arrow, y becomes s - y, so the tip at 0.08s lands at 0.92s and the same path
    // serves both directions.
    if (!up) p.translate(0, s), p.scale(1, -1);
    p.setPen(QPen(kBlue.darker(150), 1.5));
    p.setBrush(kBlue);
    p.drawPath(arrow);
    return pm;
}

QPixmap logoPicture(int size) {
    QPixmap pm = blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(0, 0, size, size));
    // The card takes 60% by 40% of the circle and is centred in it.
    drawCard(p, QRectF(size * 0.2, size * 0.3, size * 0.6, size * 0.4));
    return pm;
}

} // namespace mrby
