/*
 * Turns QImages and icons into container entries along one path: icons become a list of images,
 * the list is appended image by image, and an append is an insert at the end. An insert adds the
 * blank entry before it converts, so a failed conversion does not shift the images after it.
 */
#include "view/rsmultibitmapqt.h"

#include "view/rsbitmapqimage.h"

#include <algorithm>

void RSInsertQImage(TRSCustomMultiBitmap& container, int32_t index, const QImage& image)
{
    if (container.VirtualMode()) return;
    index = std::clamp(index, 0, container.Count());
    container.InsertImage(index);
    TRSBitmap bitmap;
    if (RSAssignQImage(bitmap, image)) container.SetImage(index, &bitmap);
}

int32_t RSAppendQImage(TRSCustomMultiBitmap& container, const QImage& image)
{
    if (container.VirtualMode()) return -1;
    const int32_t at = container.Count();
    RSInsertQImage(container, at, image);
    return at;
}

void RSAssignQImages(TRSCustomMultiBitmap& container, const QList<QImage>& images)
{
    container.BeginUpdate();
    container.Clear();
    for (const QImage& image : images) RSAppendQImage(container, image);
    container.EndUpdate();
}

void RSAssignQIcons(TRSCustomMultiBitmap& container, const QList<QIcon>& icons, const QSize& size)
{
    QList<QImage> images;
    for (const QIcon& icon : icons) images.append(icon.pixmap(size).toImage());
    RSAssignQImages(container, images);
}
