#pragma once

#include "model/Confirmation.h"

#include <QWidget>

class FinderModel;
class QLabel;
class QPushButton;
class QScrollArea;

// One pending approval card: the change the agent asks for, with Deny and
// Allow. The answer goes through the model, which hands it to the oldest
// card, the one on screen.
//
// Its height is bounded, so that the panel keeps its size: the detail's lines
// scroll in a box of a few lines, and its last line (where moved files go)
// stays in view below them. Both buttons take the keyboard focus (Tab and
// Shift+Tab from the panel) and show a ring when they have it.
class ConfirmationCard : public QWidget {
    Q_OBJECT
public:
    // Lines of the detail shown before it scrolls.
    static constexpr int kVisibleLines = 3;

    ConfirmationCard(const Confirmation &confirmation, FinderModel &model, QWidget *parent = nullptr);
    ~ConfirmationCard() override;

    QUuid id() const { return m_id; }
    QPushButton *denyButton() const { return m_deny; }
    QPushButton *allowButton() const { return m_allow; }
    // The detail's lines above the last, in their scrolling box; and the last.
    QScrollArea *detailBox() const { return m_detailBox; }
    QLabel *lastLine() const { return m_lastLine; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QUuid m_id;
    QScrollArea *m_detailBox = nullptr;
    QLabel *m_lastLine = nullptr;
    QPushButton *m_deny = nullptr;
    QPushButton *m_allow = nullptr;
    QMetaObject::Connection m_focusWatch;
};
