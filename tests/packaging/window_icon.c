/* window_icon WINDOW_ID OUT.pam: writes the icon a window offers the window
 * manager through WM_HINTS (its pixmap, and its mask as alpha) as an RGBA
 * PAM image, so a test can compare it with the icon files. Fails when the
 * window has no icon pixmap. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

/* Returns the 8-bit value of the colour channel selected by mask in pixel. */
static unsigned channel(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!(mask >> shift & 1))
        ++shift;
    unsigned long top = mask >> shift;
    return (unsigned)((pixel & mask) >> shift) * 255u / (unsigned)top;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: window_icon WINDOW_ID OUT.pam\n");
        return 2;
    }
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "window_icon: cannot open display\n");
        return 1;
    }
    Window window = (Window)strtoul(argv[1], NULL, 0);
    XWMHints *hints = XGetWMHints(display, window);
    if (!hints || !(hints->flags & IconPixmapHint) || !hints->icon_pixmap) {
        fprintf(stderr, "window_icon: the window has no icon pixmap in WM_HINTS\n");
        return 1;
    }
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    XGetGeometry(display, hints->icon_pixmap, &root, &x, &y, &width, &height, &border, &depth);
    XImage *image = XGetImage(display, hints->icon_pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
    XImage *mask = NULL;
    if (hints->flags & IconMaskHint && hints->icon_mask)
        mask = XGetImage(display, hints->icon_mask, 0, 0, width, height, 1, XYPixmap);
    if (!image) {
        fprintf(stderr, "window_icon: cannot read the icon pixmap\n");
        return 1;
    }
    Visual *visual = DefaultVisual(display, DefaultScreen(display));

    FILE *out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        return 1;
    }
    fprintf(out, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
            width, height);
    for (unsigned row = 0; row < height; ++row) {
        for (unsigned col = 0; col < width; ++col) {
            int shown = !mask || XGetPixel(mask, (int)col, (int)row);
            unsigned long pixel = XGetPixel(image, (int)col, (int)row);
            unsigned char rgba[4] = {0, 0, 0, 0};
            if (shown) {
                rgba[0] = (unsigned char)channel(pixel, visual->red_mask);
                rgba[1] = (unsigned char)channel(pixel, visual->green_mask);
                rgba[2] = (unsigned char)channel(pixel, visual->blue_mask);
                rgba[3] = 255;
            }
            fwrite(rgba, 1, sizeof rgba, out);
        }
    }
    if (fclose(out) != 0) {
        perror(argv[2]);
        return 1;
    }
    printf("%ux%u%s\n", width, height, mask ? " with mask" : "");
    XCloseDisplay(display);
    return 0;
}
