/*
 * Turns mouse, hover, key and focus events into the state of a button. A press by mouse or Space
 * sets its own held flag and the pressed state; the matching release clears them and can end in
 * click(), which flips a checkable button before it emits clicked(). Losing the mouse grab, being
 * disabled or being hidden goes through cancelPress() instead, which drops the press without a
 * click.
 */
#include "Pressable.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace kestrelyn::ui {

namespace {

// Stores `value` in `field`; true when that changed it (so its signal is due).
template <typename T> bool replace(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

Pressable::Pressable(QQuickItem *parent) : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setActiveFocusOnTab(true);
}

void Pressable::setText(const QString &text)
{
    if (replace(m_text, text))
        emit textChanged();
}

void Pressable::setCheckable(bool checkable)
{
    if (replace(m_checkable, checkable))
        emit checkableChanged();
}

void Pressable::setChecked(bool checked)
{
    if (replace(m_checked, checked))
        emit checkedChanged();
}

void Pressable::click()
{
    if (!isEnabled())
        return;
    if (m_checkable) {
        // Flipped before either signal, so handlers of toggled() and clicked() see the new value.
        // A direct setChecked() call does not emit toggled().
        setChecked(!m_checked);
        emit toggled();
    }
    emit clicked();
}

void Pressable::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    forceActiveFocus(Qt::MouseFocusReason);
    m_pointerHeld = true;
    // Stops a parent such as a Flickable from taking over the mouse while the button is held.
    setKeepMouseGrab(true);
    setPressed(true);
    event->accept();
}

void Pressable::mouseMoveEvent(QMouseEvent *event)
{
    // Dragging off the control lifts the press; dragging back presses it again.
    if (m_pointerHeld)
        setPressed(contains(event->position()));
    event->accept();
}

void Pressable::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pointerHeld || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const bool over = contains(event->position());
    m_pointerHeld = false;
    setKeepMouseGrab(false);
    // The press is cleared before click(), so its handlers find the button already released.
    setPressed(false);
    event->accept();
    if (over)
        click();
}

void Pressable::mouseUngrabEvent() { cancelPress(); }

void Pressable::hoverEnterEvent(QHoverEvent *event)
{
    setHovered(isEnabled());
    event->accept();
}

void Pressable::hoverMoveEvent(QHoverEvent *event)
{
    setHovered(isEnabled());
    event->accept();
}

void Pressable::hoverLeaveEvent(QHoverEvent *event)
{
    setHovered(false);
    event->accept();
}

void Pressable::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Space || event->modifiers() != Qt::NoModifier) {
        event->ignore();
        return;
    }
    if (!event->isAutoRepeat()) {
        m_spaceHeld = true;
        setPressed(true);
    }
    event->accept();
}

void Pressable::keyReleaseEvent(QKeyEvent *event)
{
    // Without a press seen here, as when Space went down on another item, the release must not
    // click.
    if (event->key() != Qt::Key_Space || !m_spaceHeld) {
        event->ignore();
        return;
    }
    event->accept();
    // Auto-repeat can send releases while the key is still down; only the real one clicks, so
    // holding Space gives one click.
    if (event->isAutoRepeat())
        return;
    m_spaceHeld = false;
    setPressed(false);
    click();
}

void Pressable::focusInEvent(QFocusEvent *event)
{
    const Qt::FocusReason reason = event->reason();
    // Focus gained by a mouse press arrives with MouseFocusReason and therefore shows no visual
    // focus.
    setVisualFocus(reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason);
    QQuickItem::focusInEvent(event);
}

void Pressable::focusOutEvent(QFocusEvent *event)
{
    setVisualFocus(false);
    // The release of Space will go to another item, so that press ends here; one still held by the
    // pointer stays.
    if (m_spaceHeld) {
        m_spaceHeld = false;
        if (!m_pointerHeld)
            setPressed(false);
    }
    QQuickItem::focusOutEvent(event);
}

void Pressable::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // The kind of change is tested first because value is a union, and boolValue is meaningful for
    // these two kinds.
    if ((change == ItemEnabledHasChanged || change == ItemVisibleHasChanged) && !value.boolValue) {
        cancelPress();
        setHovered(false);
    }
}

void Pressable::setHovered(bool hovered)
{
    if (replace(m_hovered, hovered))
        emit hoveredChanged();
}

void Pressable::setPressed(bool pressed)
{
    if (replace(m_pressed, pressed))
        emit pressedChanged();
}

void Pressable::setVisualFocus(bool visualFocus)
{
    if (replace(m_visualFocus, visualFocus))
        emit visualFocusChanged();
}

void Pressable::cancelPress()
{
    m_pointerHeld = false;
    m_spaceHeld = false;
    setKeepMouseGrab(false);
    setPressed(false);
}

} // namespace kestrelyn::ui
