/*
 * Builds the wizard's widgets on top of Qt's. RadioList pairs text-less radio buttons with
 * word-wrapping labels in an exclusive QButtonGroup: label clicks are forwarded through an event
 * filter, and m_index follows the group's idToggled. WrapCheckBox paints its own indicator and
 * wraps its text, with its size hints and heightForWidth all derived from textRect. LinkLabel
 * turns "<link>" markers into anchors. RouteMap keeps title labels above a stretch, bolds and dims
 * them in restyle, and paints its own gradient ground.
 */
#include "shell/gui/Widgets.h"

#include <QButtonGroup>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace mrby {

// ---- RadioList ------------------------------------------------------------------------------------

RadioList::RadioList(const QString& name, const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), m_group(new QButtonGroup(this)) {
    setObjectName(name);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(3);
    for (int i = 0; i < items.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        auto* button = new QRadioButton(this);
        button->setObjectName(name + QLatin1Char('_') + QString::number(i));
        auto* label = new QLabel(items.at(i), this);
        label->setObjectName(name + QStringLiteral("_label_") + QString::number(i));
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        // The filter sends each label's mouse releases to eventFilter, which clicks the matching
        // button.
        label->installEventFilter(this);
        // The button shows no text, so screen readers get the item text from its accessible name.
        button->setAccessibleName(items.at(i));
        row->addWidget(button, 0, Qt::AlignTop);
        row->addWidget(label, 1);
        layout->addLayout(row);
        // The id is the item's position, so buttonToggled receives the index itself.
        m_group->addButton(button, i);
        m_buttons.push_back(button);
        m_labels.push_back(label);
    }
    layout->addStretch(1);
    // idToggled fires for both the button being unchecked and the one being checked; buttonToggled
    // ignores the former.
    connect(m_group, &QButtonGroup::idToggled, this, &RadioList::buttonToggled);
}

void RadioList::setItemIndex(int index) {
    // With 3 items, 7 becomes 2 and -5 becomes -1. With no items count() - 1 is -1, so any index
    // becomes -1.
    if (index > count() - 1) index = count() - 1;
    if (index < -1) index = -1;
    if (index == m_index) return;
    // m_index is a real item here, because an unchanged index has already returned.
    if (index == -1) {
        // An exclusive group refuses to uncheck its last button.
        m_group->setExclusive(false);
        m_buttons.at(size_t(m_index))->setChecked(false);
        m_group->setExclusive(true);
        m_index = -1;
        // Unchecking reaches buttonToggled with checked false, which it ignores, so the signal is
        // sent here.
        Q_EMIT itemIndexChanged(-1);
        return;
    }
    m_buttons.at(size_t(index))->setChecked(true); // buttonToggled updates m_index and signals
}

void RadioList::buttonToggled(int id, bool checked) {
    // m_index is set before the signal, so slots that read itemIndex() see the new value.
    if (!checked || id == m_index) return;
    m_index = id;
    Q_EMIT itemIndexChanged(id);
}

QString RadioList::itemText(int i) const {
    return m_labels.at(size_t(i))->text();
}

void RadioList::setItemText(int i, const QString& text) {
    m_labels.at(size_t(i))->setText(text);
    m_buttons.at(size_t(i))->setAccessibleName(text);
}

QStringList RadioList::items() const {
    QStringList out;
    for (const QLabel* label : m_labels)
        out << label->text();
    return out;
}

bool RadioList::eventFilter(QObject* watched, QEvent* event) {
    // Only a left-button release on an enabled list counts, like a click on the button itself.
    if (event->type() == QEvent::MouseButtonRelease && isEnabled()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        for (size_t i = 0; i < m_labels.size(); ++i) {
            if (m_labels[i] == watched && mouse->button() == Qt::LeftButton) {
                // click() goes through the group like a user's click, so buttonToggled updates
                // m_index and signals.
                m_buttons[i]->click();
                m_buttons[i]->setFocus(Qt::MouseFocusReason);
                // The release is consumed so the label does nothing further with it.
                return true;
            }
        }
    }
    return QGroupBox::eventFilter(watched, event);
}

// ---- WrapCheckBox ---------------------------------------------------------------------------------

WrapCheckBox::WrapCheckBox(const QString& name, const QString& text, QWidget* parent)
    : QCheckBox(text, parent) {
    setObjectName(name);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Layouts then ask heightForWidth for the width they give, which lets the caption wrap.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QRect WrapCheckBox::textRect(int width) const {
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // Text starts after the indicator and its label spacing.
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, &opt, this) +
                          style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, this);
    // The text wraps within what is left, at least 20 pixels: at width 200 with a 20-pixel
    // indicator, it wraps within 178.
    const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, qMax(20, width - indicator - 2), 10000),
                                                    Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
    return QRect(indicator, 0, bounds.width() + 2, bounds.height());
}

QSize WrapCheckBox::sizeHint() const {
    // QCheckBox's own hints call back into sizeHint, so the single-line size is worked out here.
    const int oneLine = textRect(100000).right() + 4;
    // A one-line caption 650 wide gives a hint 400 wide, with the height of the wrapped lines.
    const int width = qMin(oneLine, 400);
    return QSize(width, heightForWidth(width));
}

QSize WrapCheckBox::minimumSizeHint() const {
    // At its narrowest the box is 60 wide, and tall enough for the caption wrapped to that width.
    return QSize(60, heightForWidth(60));
}

int WrapCheckBox::heightForWidth(int width) const {
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorHeight, &opt, this);
    // Even a short caption keeps the indicator's full height, plus 2.
    return qMax(indicator, textRect(width).height()) + 2;
}

void WrapCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // With the text cleared, CE_CheckBox draws only the indicator, and the wrapped text is drawn
    // below.
    opt.text.clear();
    const int indicatorHeight = style()->pixelMetric(QStyle::PM_IndicatorHeight, &opt, this);
    const int lineHeight = fontMetrics().height();
    // The indicator is centred on the first line: a line height of 16 and an indicator of 13 give
    // y = 1. qMax keeps y at 0 when the indicator is taller.
    opt.rect = QRect(0, qMax(0, (lineHeight - indicatorHeight) / 2), opt.rect.width(), indicatorHeight);
    style()->drawControl(QStyle::CE_CheckBox, &opt, &painter, this);
    const QRect r = textRect(width());
    style()->drawItemText(&painter, QRect(r.left(), 1, width() - r.left(), height()),
                          Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, palette(), isEnabled(), text(),
                          QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The focus frame surrounds the text, clipped to the widget's right edge.
        focus.rect = QRect(r.left() - 1, 0, qMin(r.width() + 2, width() - r.left()), height());
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

// ---- LinkLabel ------------------------------------------------------------------------------------

LinkLabel::LinkLabel(const QString& name, QWidget* parent) : QLabel(parent) {
    setObjectName(name);
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The anchors react to the mouse and can be reached with Tab.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
}

void LinkLabel::setCaption(const QString& caption) {
    // The raw caption is kept so that caption() returns it as set.
    m_caption = caption;
    setText(renderCaption(caption));
}

QString LinkLabel::renderCaption(const QString& caption) {
    // The lazy match stops at the first "</link>" or at the end of the text. It ignores case and
    // lets "." match line breaks.
    static const QRegularExpression link(QStringLiteral("<link>(.*?)(?:</link>|$)"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption);
    QString out;
    qsizetype last = 0;
    auto it = link.globalMatch(caption);
    while (it.hasNext()) {
        const auto m = it.next();
        // Text between the markers, other tags included, is copied unchanged.
        out += caption.mid(last, m.capturedStart() - last);
        const QString target = m.captured(1);
        // "a<link> b </link>c" becomes "a<a href=\"b\"> b </a>c": the address is trimmed and
        // escaped, and the shown text is left as written.
        out += QStringLiteral("<a href=\"%1\">%2</a>").arg(target.trimmed().toHtmlEscaped(), target);
        last = m.capturedEnd();
    }
    out += caption.mid(last);
    return out;
}

QString htmlText(const QString& plain) {
    return plain.toHtmlEscaped();
}

void setUpFixedDialog(QDialog* dialog, const QString& objectName, const QString& title, QSize size) {
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    // A fixed size also removes the resize grip and the maximize button.
    dialog->setFixedSize(size);
    dialog->setModal(true);
    QPalette pal = dialog->palette();
    pal.setColor(QPalette::Window, Qt::white);
    dialog->setPalette(pal);
    // Without auto-fill, the white Window colour would not be painted behind the children.
    dialog->setAutoFillBackground(true);
}

// ---- RouteMap -------------------------------------------------------------------------------------

RouteMap::RouteMap(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("List"));
    setFixedWidth(160);
    // paintEvent fills the whole rect, so Qt can skip erasing the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 18, 8, 8);
    layout->setSpacing(10);
    // The stretch keeps the titles at the top; setPages inserts each title before it.
    layout->addStretch(1);
}

void RouteMap::setPages(const QStringList& titles) {
    // Old labels are deleted and replaced; m_current is left as it was.
    qDeleteAll(m_titles);
    m_titles.clear();
    m_enabled.clear();
    auto* box = static_cast<QVBoxLayout*>(layout());
    for (int i = 0; i < titles.size(); ++i) {
        auto* label = new QLabel(titles.at(i), this);
        // Names run from one: ListItem1, ListItem2, and so on.
        label->setObjectName(QStringLiteral("ListItem%1").arg(i + 1));
        label->setTextFormat(Qt::PlainText);
        box->insertWidget(i, label);
        m_titles << label;
        m_enabled << true;
    }
    restyle();
}

void RouteMap::setCurrent(int index) {
    // There is no range check: an index matching no title makes none of them bold.
    m_current = index;
    restyle();
}

void RouteMap::setPageEnabled(int index, bool enabled) {
    // An out-of-range or unchanged index is ignored, so there is no needless restyle.
    if (index < 0 || index >= m_enabled.size() || m_enabled[index] == enabled) return;
    m_enabled[index] = enabled;
    restyle();
}

void RouteMap::restyle() {
    for (int i = 0; i < m_titles.size(); ++i) {
        QFont f = font();
        // Each label starts from the widget's font, so the title that was current loses its bold.
        f.setBold(i == m_current);
        m_titles[i]->setFont(f);
        QPalette p = m_titles[i]->palette();
        p.setColor(QPalette::WindowText, m_enabled[i] ? QColor(Qt::white) : QColor(200, 214, 230));
        m_titles[i]->setPalette(p);
    }
}

void RouteMap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base(96, 141, 187);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, base);
    gradient.setColorAt(1, base.darker(125));
    painter.fillRect(rect(), gradient);

    // A faint stack of cards in the lower corner.
    painter.setPen(QPen(QColor(255, 255, 255, 70), 2));
    for (int i = 0; i < 3; ++i) {
        // Each card sits 12 to the right of and 14 below the one before it, with a more opaque
        // fill; at height 400 they start at y 280, 294 and 308.
        const QRectF card(30 + i * 12, height() - 120 + i * 14, 96, 62);
        painter.setBrush(QColor(255, 255, 255, 22 + i * 8));
        painter.drawRoundedRect(card, 6, 6);
    }
    // The outlined front card takes the third card's place: 30 + 24 = 54, and height - 120 + 28 =
    // height - 92.
    const QRectF front(54, height() - 92, 96, 62);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(front.left() + 10, front.top() + 12, 22, 22));
    painter.drawLine(QPointF(front.left() + 42, front.top() + 18),
                     QPointF(front.right() - 10, front.top() + 18));
    painter.drawLine(QPointF(front.left() + 42, front.top() + 30),
                     QPointF(front.right() - 18, front.top() + 30));
    painter.drawLine(QPointF(front.left() + 10, front.top() + 46),
                     QPointF(front.right() - 14, front.top() + 46));
}

} // namespace mrby
