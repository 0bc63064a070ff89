#include "app/pictures.h"

QIcon TrayFrame(int) {
  return QIcon();
}
QIcon ButtonIcon(ButtonPicture) {
  return QIcon();
}
