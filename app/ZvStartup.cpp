#include "ZvStartup.h"

#include <QtGlobal>

void InitOrvaltoResources() { Q_INIT_RESOURCE(OrvaltoResources); }

TZvStartup::TZvStartup() { InitOrvaltoResources(); }

TZvStartup::~TZvStartup() = default;
