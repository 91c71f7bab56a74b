// The identities of the thumbnail player control: its type library, interfaces, class, page and resources.
#pragma once

#include "com/guid.h"

// Fixes the numbers by which the registry, containers and event sinks find the player; the five
// GUIDs differ only in their first field, running from 060AFB97 to 060AFB9B.
inline constexpr GUID LIBID_PICTRALib = {0x060AFB97, 0xA78F, 0x11D1, {0x93, 0xFA, 0x00, 0x60, 0x08, 0x28, 0x64, 0x9D}};
inline constexpr IID DIID__DPictra = {0x060AFB98, 0xA78F, 0x11D1, {0x93, 0xFA, 0x00, 0x60, 0x08, 0x28, 0x64, 0x9D}};
inline constexpr IID DIID__DPictraEvents = {
    0x060AFB99, 0xA78F, 0x11D1, {0x93, 0xFA, 0x00, 0x60, 0x08, 0x28, 0x64, 0x9D}};
inline constexpr CLSID CLSID_Pictra = {0x060AFB9A, 0xA78F, 0x11D1, {0x93, 0xFA, 0x00, 0x60, 0x08, 0x28, 0x64, 0x9D}};
inline constexpr CLSID CLSID_PictraPropPage = {
    0x060AFB9B, 0xA78F, 0x11D1, {0x93, 0xFA, 0x00, 0x60, 0x08, 0x28, 0x64, 0x9D}};

inline constexpr char kPictraProgID[] = "PICTRA.PictraCtrl.1";
inline constexpr char kPictraPageProgID[] = "PICTRA.PictraPropPage.1";
// Registered as decimal text under MiscStatus\1: 0x20191 is 131072 + 401 = 131473.
inline constexpr unsigned long kPictraMiscStatus = 0x20191;

// Compiled clients call by these values, so renumbering one breaks them.
enum PictraDispid {
    kPictraFilename = 1,
    kPictraSelectedColor = 2,
    kPictraCanRender = 3,
    kPictraShowFrame = 4,
    kPictraPlay = 5,
    kPictraPause = 6,
    kPictraStop = 7,
    kPictraGetCurrentImage = 8,
    kPictraSetSelected = 9,
};
// Events are numbered apart from the members above, so 1 does not clash with kPictraFilename.
enum PictraEventDispid { kPictraEOF = 1 };

#include "PictraResource.h"
