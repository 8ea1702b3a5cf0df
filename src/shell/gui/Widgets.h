#pragma once

// Small widgets the wizard is built from: a radio list with wrapping item texts, a label that renders
// the program's HTML captions, and the route map on the left of the wizard.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <vector>

class QButtonGroup;
class QDialog;
class QRadioButton;

namespace mrby {

// A captioned list of radio buttons, one item chosen or none (-1). Long item texts wrap, which a plain
// QRadioButton cannot do, so each item is a text-less button beside a word-wrapped label that forwards
// its clicks.
class RadioList : public QGroupBox {
    Q_OBJECT
public:
    RadioList(const QString& name, const QString& caption, const QStringList& items,
              QWidget* parent = nullptr);

    int itemIndex() const { return m_index; }
    // Out-of-range values are clamped: above the last item means the last, below -1 means -1.
    void setItemIndex(int index);
    int count() const { return int(m_buttons.size()); }
    QString itemText(int i) const;
    void setItemText(int i, const QString& text);
    QStringList items() const;
    QRadioButton* button(int i) const { return m_buttons.at(size_t(i)); }

Q_SIGNALS:
    // Emitted whenever the chosen item changes, by the user or by code.
    void itemIndexChanged(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buttonToggled(int id, bool checked);

    QButtonGroup* m_group;
    std::vector<QRadioButton*> m_buttons;
    std::vector<QLabel*> m_labels;
    int m_index = -1;
};

// A check box whose caption wraps onto further lines when it is wider than the box; text() stays the
// caption as set.
class WrapCheckBox : public QCheckBox {
    Q_OBJECT
public:
    WrapCheckBox(const QString& name, const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    QRect textRect(int width) const;
};

// A label for the program's captions. They use a few HTML tags ("<b>", "<p>", "<br>") and "<link>",
// which marks a web address the user can click. caption() gives back the text exactly as set.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(const QString& name, QWidget* parent = nullptr);
    void setCaption(const QString& caption);
    const QString& caption() const { return m_caption; }

    // The rich text shown for a caption: "<link>address</link>" (or "<link>" up to the end) becomes
    // an anchor to that address.
    static QString renderCaption(const QString& caption);

private:
    QString m_caption;
};

// The list of page titles on the left of the wizard. Not clickable; the current page is bold and
// pages the wizard skips are dimmed.
class RouteMap : public QWidget {
    Q_OBJECT
public:
    explicit RouteMap(QWidget* parent = nullptr);
    void setPages(const QStringList& titles);
    void setCurrent(int index);
    void setPageEnabled(int index, bool enabled);
    int current() const { return m_current; }
    // For tests: the labels of the titles, in page order.
    QList<QLabel*> titleLabels() const { return m_titles; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();

    QList<QLabel*> m_titles;
    QList<bool> m_enabled;
    int m_current = 0;
};

// Escapes text typed by the user (a path, a group name) before it goes into a caption, so that a
// "<" or "&" in it shows as itself instead of changing the markup around it.
QString htmlText(const QString& plain);

// The look of the program's small dialogs: modal, of a fixed size, on a white ground.
void setUpFixedDialog(QDialog* dialog, const QString& objectName, const QString& title, QSize size);

} // namespace mrby
