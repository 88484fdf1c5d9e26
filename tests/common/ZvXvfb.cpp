#include "ZvXvfb.h"

#include <QByteArray>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace {
using TReply = std::unique_ptr<void, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t *AConnection, const char *AName) {
  const TReply reply(xcb_intern_atom_reply(AConnection, xcb_intern_atom(AConnection, 0, uint16_t(strlen(AName)), AName),
                                           nullptr),
                     &std::free);
  return reply ? static_cast<xcb_intern_atom_reply_t *>(reply.get())->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QByteArray Property(xcb_connection_t *AConnection, xcb_window_t AWindow, xcb_atom_t AName) {
  const TReply reply(
      xcb_get_property_reply(AConnection, xcb_get_property(AConnection, 0, AWindow, AName, XCB_ATOM_ANY, 0, 1024),
                             nullptr),
      &std::free);
  if (!reply)
    return {};
  auto *property = static_cast<xcb_get_property_reply_t *>(reply.get());
  return QByteArray(static_cast<const char *>(xcb_get_property_value(property)),
                    xcb_get_property_value_length(property));
}
} // namespace

ZvXvfb::ZvXvfb() {
  // Xvfb names the display it took on standard output once it accepts clients.
  FServer.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                         QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                         QStringLiteral("1024x768x24")});
  if (!FServer.waitForStarted())
    return;
  QByteArray number;
  while (!number.contains('\n') && FServer.waitForReadyRead(10000))
    number += FServer.readAllStandardOutput();
  if (number.trimmed().isEmpty())
    return;
  FDisplay = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
}

ZvXvfb::~ZvXvfb() {
  FServer.terminate();
  FServer.waitForFinished();
}

bool ZvXvfb::PressCloseBox(const QString &ATitle) const {
  xcb_connection_t *connection = xcb_connect(FDisplay.toLatin1().constData(), nullptr);
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> owned(connection, &xcb_disconnect);
  if (xcb_connection_has_error(connection))
    return false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const xcb_atom_t netWmName = Atom(connection, "_NET_WM_NAME");
  const TReply tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), &std::free);
  if (!tree)
    return false;
  auto *treeReply = static_cast<xcb_query_tree_reply_t *>(tree.get());
  const xcb_window_t *children = xcb_query_tree_children(treeReply);
  for (int i = 0; i < xcb_query_tree_children_length(treeReply); ++i) {
    if (QString::fromUtf8(Property(connection, children[i], netWmName)) != ATitle)
      continue;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = children[i];
    event.type = Atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, children[i], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(connection);
    return true;
  }
  return false;
}
