#pragma once

#include "model/Confirmation.h"

#include <QWidget>

class FinderModel;
class QLabel;
class QPushButton;

// One pending approval card: the change the agent asks for, with Deny and
// Allow. The answer goes through the model, which hands it to the oldest
// card, the one on screen.
class ConfirmationCard : public QWidget {
    Q_OBJECT
public:
    ConfirmationCard(const Confirmation &confirmation, FinderModel &model, QWidget *parent = nullptr);

    QUuid id() const { return m_id; }
    QPushButton *denyButton() const { return m_deny; }
    QPushButton *allowButton() const { return m_allow; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QUuid m_id;
    QPushButton *m_deny = nullptr;
    QPushButton *m_allow = nullptr;
};
