// Platform images into a multi-image container: a QImage (or icon) becomes
// one image by the bitmap's copy rules (RSAssignQImage), and a list of them
// (the platform's image list) replaces the content.
#pragma once

#include "io/rsmultibitmap.h"

#include <QIcon>
#include <QImage>
#include <QList>
#include <QSize>

// A blank entry at index (appended when index >= Count) holding the converted
// image; it stays without image when the conversion could not get storage.
void RSInsertQImage(TRSCustomMultiBitmap& container, int32_t index, const QImage& image);
// The same at Count; returns the new index (-1 in virtual mode).
int32_t RSAppendQImage(TRSCustomMultiBitmap& container, const QImage& image);
// Replaces the content with the images, in order.
void RSAssignQImages(TRSCustomMultiBitmap& container, const QList<QImage>& images);
// Replaces the content with each icon drawn at size.
void RSAssignQIcons(TRSCustomMultiBitmap& container, const QList<QIcon>& icons, const QSize& size);
