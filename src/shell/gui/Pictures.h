#pragma once

#include <QPixmap>

namespace mrby {

// The wizard's pictures, drawn at run time so the program carries no image files.
QPixmap vCardPicture(int size);
QPixmap arrowPicture(bool up, int size);
QPixmap logoPicture(int size);

} // namespace mrby
