#pragma once

#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrelyn::ui {

// What every control of ours that can be pressed does: it follows the pointer (`hovered`,
// `pressed`), clicks when a press is released over it or when Space is released while it
// has focus, takes keyboard focus when clicked and by Tab, and says whether focus came from
// the keyboard (`visualFocus`, the focus ring's cue). A `checkable` control flips `checked`
// and emits `toggled` before `clicked`. The look is the QML type's own.
class Pressable : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(LauncherPressable)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool hovered READ isHovered NOTIFY hoveredChanged)
    Q_PROPERTY(bool pressed READ isPressed NOTIFY pressedChanged)
    Q_PROPERTY(bool visualFocus READ hasVisualFocus NOTIFY visualFocusChanged)
    Q_PROPERTY(bool checkable READ isCheckable WRITE setCheckable NOTIFY checkableChanged)
    Q_PROPERTY(bool checked READ isChecked WRITE setChecked NOTIFY checkedChanged)

public:
    explicit Pressable(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool isHovered() const { return m_hovered; }
    bool isPressed() const { return m_pressed; }
    bool hasVisualFocus() const { return m_visualFocus; }
    bool isCheckable() const { return m_checkable; }
    void setCheckable(bool checkable);
    bool isChecked() const { return m_checked; }
    void setChecked(bool checked);

    // What a finished press does; also the accessible press action.
    Q_INVOKABLE void click();

Q_SIGNALS:
    void textChanged();
    void hoveredChanged();
    void pressedChanged();
    void visualFocusChanged();
    void checkableChanged();
    void checkedChanged();
    void toggled();
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void hoverEnterEvent(QHoverEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void setHovered(bool hovered);
    void setPressed(bool pressed);
    void setVisualFocus(bool visualFocus);
    // Ends a press without a click (the item was hidden, disabled or lost the grab).
    void cancelPress();

    QString m_text;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_visualFocus = false;
    bool m_checkable = false;
    bool m_checked = false;
    bool m_pointerHeld = false; // a mouse press on the item is not released yet
    bool m_spaceHeld = false;
};

} // namespace kestrelyn::ui
