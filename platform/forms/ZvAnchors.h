#pragma once
// Anchors of a control: the edges of its parent that it keeps its distance
// to when the parent is resized (a control anchored left and right stretches).
#include <QObject>
#include <QWidget>

enum TAnchorKind { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

// Records the control's current distances to its parent's edges and keeps
// the anchored ones on every later resize of the parent. A control that
// moves or sizes itself meanwhile (a label fitting its text) keeps the
// distances of its new bounds.
void SetAnchors(QWidget *AControl, int AAnchors);
