#include "app/program_icons.h"

#include <QPainter>

// The icons live in a static library, whose resources are registered by hand.
static void InitIconResources() {
  Q_INIT_RESOURCE(icons);
}

namespace vorlune::app {

namespace {

constexpr int Sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QPixmap WithLight(QPixmap pixmap, bool lit) {
  const int size = pixmap.width();
  const qreal diameter = size * 0.45;
  const QRectF light(size - diameter - size * 0.02, size - diameter - size * 0.02, diameter,
                     diameter);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0, 90, 0), std::max(1.0, size / 16.0)));
  painter.setBrush(lit ? QColor(40, 200, 40) : QColor(255, 255, 255));
  painter.drawEllipse(light);
  return pixmap;
}

} // namespace

QIcon ProgramIcon() {
  InitIconResources();
  QIcon icon;
  for (int size : Sizes)
    icon.addFile(QStringLiteral(":/icons/vorlune-%1.png").arg(size), QSize(size, size));
  return icon;
}

QIcon WorkingIcon(bool lit) {
  const QIcon program = ProgramIcon();
  QIcon icon;
  for (int size : Sizes)
    icon.addPixmap(WithLight(program.pixmap(size), lit));
  return icon;
}

} // namespace vorlune::app
