#pragma once

#include <QWidget>

#include <functional>

class DesktopServices;
class FinderModel;
class FinderView;
class QKeyEvent;
class QMouseEvent;
class QPushButton;

// The floating, frameless window that carries the search view: a
// translucent rounded surface of a fixed size, always on top, with no taskbar
// entry. It owns the keyboard: Return, Escape, the arrows and F2 (rename)
// drive the model, the Ctrl shortcuts trigger the view's actions
// (PanelActions), and none of them reaches the text fields, except while a
// rename field or the folder chooser is open. With an approval card on show,
// Tab and Shift+Tab move between the search field and the card's buttons,
// Return presses the focused button, Ctrl+Return allows and Escape refuses.
class FinderPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 760;
    static constexpr int kHeight = 520;
    static constexpr int kRadius = 16;

    FinderPanel(FinderModel &model, DesktopServices &desktop, QWidget *parent = nullptr);
    ~FinderPanel() override;

    FinderView *view() const { return m_view; }

    // What closing means (the last Escape). Does nothing until replaced.
    std::function<void()> onClose = [] {};
    // What Ctrl+, opens (the Preferences window). Does nothing until replaced.
    std::function<void()> onPreferences = [] {};

    // Whether the folder chooser (or another modal window of ours) is open
    // over the panel; the panel then passes every key on.
    bool sheetOpen() const;

    // Acts on a key press meant for the panel; true when it was consumed.
    bool handle(const QKeyEvent &event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void endRenameOnClickOutside(const QPointF &globalPosition);
    bool moveFocusOnCard(bool backwards);
    bool isOurs(QObject *watched) const;

    FinderModel &m_model;
    FinderView *m_view = nullptr;
};
