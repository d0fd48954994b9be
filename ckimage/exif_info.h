// The EXIF information record a JPEG decode hands over with its picture.
#pragma once

#include <cstdint>

// Plain fields in a fixed layout: text lives in the char arrays in place, and thumbnail points to
// thumbnailSize bytes.
struct tag_ExifInfo {
    char exifVersion[5];
    char make[32];
    char model[40];
    char dateTimeOriginal[20];
    int32_t height;
    int32_t width;
    int32_t orientation;
    int32_t isColor;
    int32_t sofMarker;
    int32_t flashFired;
    float focalLength;
    float exposureTime;
    float fNumber;
    float subjectDistance;
    float sensorWidth;
    float exposureBias;
    int32_t lightSource;
    int32_t meteringMode;
    int32_t exposureProgram;
    int32_t isoSpeed;
    int32_t compressedBitsPerPixel;
    float focalXResolution;
    float focalYResolution;
    float focalResolutionUnit;
    float xResolution;
    float yResolution;
    float resolutionUnit;
    float brightness;
    char comment[255];
    // The record holds only the pointer; its bytes are not part of the record.
    uint8_t* thumbnail;
    uint32_t thumbnailSize;
    // Flag set with the record's fields.
    bool isExif;
};
