/*
 * Runs a private Xvfb server and answers the tests' questions about its top-level windows over
 * short-lived XCB connections. The constructor starts the server and reads the display number it
 * prints. Each query opens a TConnection, finds the viewable child of the root whose _NET_WM_NAME
 * equals the title, and then reports whether it exists, reads its geometry or pixels, or sends it
 * WM_DELETE_WINDOW. Every XCB reply is held in a TReply, a unique_ptr that frees it with
 * std::free.
 */
#include "ZvXvfb.h"

#include <QByteArray>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace {
using TReply = std::unique_ptr<void, decltype(&std::free)>;

// Owns one XCB connection for a single query and disconnects it on destruction; copying is deleted
// so no connection is disconnected twice.
class TConnection {
public:
  // xcb_connect hands back a connection object even on failure; Ok() reads its error state, and
  // every query checks it before use.
  explicit TConnection(const QString &ADisplay) : FConnection(xcb_connect(ADisplay.toLatin1().constData(), nullptr)) {}
  ~TConnection() { xcb_disconnect(FConnection); }
  TConnection(const TConnection &) = delete;
  TConnection &operator=(const TConnection &) = delete;
  xcb_connection_t *operator*() const { return FConnection; }
  bool Ok() const { return !xcb_connection_has_error(FConnection); }

private:
  xcb_connection_t *FConnection;
};

// only_if_exists is 0, so the atom is made when the server lacks it; a missing reply gives
// XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t *AConnection, const char *AName) {
  const TReply reply(xcb_intern_atom_reply(AConnection, xcb_intern_atom(AConnection, 0, uint16_t(strlen(AName)), AName),
                                           nullptr),
                     &std::free);
  return reply ? static_cast<xcb_intern_atom_reply_t *>(reply.get())->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Reads at most 1024 32-bit units (4096 bytes) of the property, of any type. A missing reply gives
// an empty array, so a window without the property matches only an empty title.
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

// A missing reply counts as not viewable.
bool Viewable(xcb_connection_t *AConnection, xcb_window_t AWindow) {
  const TReply attributes(
      xcb_get_window_attributes_reply(AConnection, xcb_get_window_attributes(AConnection, AWindow), nullptr),
      &std::free);
  return attributes &&
         static_cast<xcb_get_window_attributes_reply_t *>(attributes.get())->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The top-level window with that title that is on the screen; none when there is none.
xcb_window_t ShownWindow(xcb_connection_t *AConnection, const QString &ATitle) {
  // Only the first screen's root is searched, and only its direct children: with no window
  // manager, nothing reparents the top-level windows.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(AConnection)).data->root;
  const xcb_atom_t netWmName = Atom(AConnection, "_NET_WM_NAME");
  const TReply tree(xcb_query_tree_reply(AConnection, xcb_query_tree(AConnection, root), nullptr), &std::free);
  if (!tree)
    return XCB_WINDOW_NONE;
  auto *treeReply = static_cast<xcb_query_tree_reply_t *>(tree.get());
  const xcb_window_t *children = xcb_query_tree_children(treeReply);
  // The first matching child in the order the server lists them wins.
  for (int i = 0; i < xcb_query_tree_children_length(treeReply); ++i)
    if (QString::fromUtf8(Property(AConnection, children[i], netWmName)) == ATitle &&
        Viewable(AConnection, children[i]))
      return children[i];
  return XCB_WINDOW_NONE;
}
} // namespace

ZvXvfb::ZvXvfb(QSize AScreen) {
  // Xvfb names the display it took on standard output once it accepts clients.
  // -noreset: a server resets when its last client goes, and refuses the
  // clients that come meanwhile (a program starting while the test's own
  // look at the screen ends).
  FServer.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                                         QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                         QStringLiteral("%1x%2x24").arg(AScreen.width()).arg(AScreen.height())});
  if (!FServer.waitForStarted())
    return;
  QByteArray number;
  // Reads until a newline arrives or 10 s pass without output; for example "3\n" gives the display
  // ":3". On any failure FDisplay stays empty, which Display() shows.
  while (!number.contains('\n') && FServer.waitForReadyRead(10000))
    number += FServer.readAllStandardOutput();
  if (number.trimmed().isEmpty())
    return;
  FDisplay = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
}

ZvXvfb::~ZvXvfb() {
  // Sends the server a termination request and waits (Qt's default timeout) for it to end.
  FServer.terminate();
  FServer.waitForFinished();
}

bool ZvXvfb::WindowShown(const QString &ATitle) const {
  // A fresh connection for each query, so no state is kept between calls.
  const TConnection connection(FDisplay);
  return connection.Ok() && ShownWindow(*connection, ATitle) != XCB_WINDOW_NONE;
}

bool ZvXvfb::PressCloseBox(const QString &ATitle) const {
  const TConnection connection(FDisplay);
  if (!connection.Ok())
    return false;
  const xcb_window_t window = ShownWindow(*connection, ATitle);
  if (window == XCB_WINDOW_NONE)
    return false;
  // The ClientMessage a window manager sends for a close box: type WM_PROTOCOLS, first datum
  // WM_DELETE_WINDOW, second the time.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = Atom(*connection, "WM_PROTOCOLS");
  event.data.data32[0] = Atom(*connection, "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // Waits for the server's answer, so that the event is on its way before
  // the connection closes.
  const TReply error(xcb_request_check(*connection, xcb_send_event_checked(*connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                                           reinterpret_cast<const char *>(&event))),
                     &std::free);
  // True only means the server accepted the request; whether the program then closes its window is
  // for the caller to check, e.g. with WindowShown.
  return !error;
}

namespace {
// The shown window with that title and its place, in pixels (its parent is
// the root window, as no window manager runs); none when it is not shown.
xcb_window_t ShownWindowPlace(xcb_connection_t *AConnection, const QString &ATitle, QRect &APlace) {
  // Geometry is asked only for a window that is on the screen.
  const xcb_window_t window = ShownWindow(AConnection, ATitle);
  if (window == XCB_WINDOW_NONE)
    return XCB_WINDOW_NONE;
  const TReply geometry(xcb_get_geometry_reply(AConnection, xcb_get_geometry(AConnection, window), nullptr),
                        &std::free);
  if (!geometry)
    return XCB_WINDOW_NONE;
  const auto *g = static_cast<xcb_get_geometry_reply_t *>(geometry.get());
  // x and y are relative to the parent, which here is the root, so they are screen coordinates.
  APlace = QRect(g->x, g->y, g->width, g->height);
  return window;
}
} // namespace

QRect ZvXvfb::WindowGeometry(const QString &ATitle) const {
  const TConnection connection(FDisplay);
  QRect place;
  // A null QRect tells a failed connection and a missing window alike.
  if (!connection.Ok() || ShownWindowPlace(*connection, ATitle, place) == XCB_WINDOW_NONE)
    return {};
  return place;
}

QImage ZvXvfb::Grab(const QString &ATitle) const {
  const TConnection connection(FDisplay);
  QRect place;
  // No connection is treated as no window.
  const xcb_window_t window = connection.Ok() ? ShownWindowPlace(*connection, ATitle, place) : XCB_WINDOW_NONE;
  if (window == XCB_WINDOW_NONE)
    return {};
  // The request covers the whole window from its own origin, all planes; the width and height are
  // cast to the protocol's 16-bit fields.
  const TReply image(xcb_get_image_reply(*connection,
                                         xcb_get_image(*connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                                       uint16_t(place.width()), uint16_t(place.height()), ~0u),
                                         nullptr),
                     &std::free);
  // A failed request, such as one for a region the server cannot read, gives a null image.
  if (!image)
    return {};
  auto *reply = static_cast<xcb_get_image_reply_t *>(image.get());
  // The screen is 24 bits deep: 32 bits a pixel, blue first.
  if (xcb_get_image_data_length(reply) < place.width() * place.height() * 4)
    return {};
  // Each line is width * 4 bytes, e.g. 400 for a window 100 pixels wide. The QImage only wraps the
  // reply's buffer, so copy() takes the pixels before TReply frees it on return.
  return QImage(xcb_get_image_data(reply), place.width(), place.height(), place.width() * 4, QImage::Format_RGB32)
      .copy();
}
