; What the GIMP tests do in one batch run of GIMP: Script-Fu procedures that
; open, export and save FLIC files as users' scripts do, each writing what it
; sees to a report, one tab-separated record a line.

(define (report port . items)
  (for-each (lambda (item) (display item port) (display "\t" port)) items)
  (newline port))

(define (bottom-first image)
  (reverse (vector->list (cadr (gimp-image-get-layers image)))))

; Opens path and reports its image: type, size, colormap (of an indexed
; image), and every layer from the bottom with its name and size; the image
; is saved as it is in GIMP's own format to xcf, which GIMP writes in its own
; process (file plug-ins start a process for every layer exported). The image.
(define (open-and-keep port path xcf)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE path path)))
         (type (car (gimp-image-base-type image))))
    (report port "file" path)
    (report port "type" type)
    (report port "size" (car (gimp-image-width image)) (car (gimp-image-height image)))
    (if (= type INDEXED)
        (apply report port "colormap" (vector->list (cadr (gimp-image-get-colormap image)))))
    (for-each (lambda (layer)
                (report port "layer" (car (gimp-item-get-name layer))
                        (car (gimp-drawable-width layer)) (car (gimp-drawable-height layer))))
              (bottom-first image))
    (keep image xcf)
    image))

; Saves the image as it is in GIMP's own format.
(define (keep image xcf)
  (gimp-xcf-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) xcf xcf))

; Exports the image to path by its extension, as File > Export does.
(define (export-by-name image path)
  (gimp-file-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image))
                  path path))

; Exports the image to path with the FLIC export's own options.
(define (export-flic image path default-delay force-delay stamp)
  (file-fli-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image))
                 path path default-delay force-delay stamp))

; The thumbnail of path exported to png, with the size it reports.
(define (export-thumbnail port path png)
  (let* ((answer (file-flic-load-thumb path 128))
         (image (car answer)))
    (report port "thumbnail" path (cadr answer) (caddr answer)
            (car (gimp-image-width image)) (car (gimp-image-height image)))
    (file-png-save-defaults RUN-NONINTERACTIVE image (car (bottom-first image)) png png)
    (gimp-image-delete image)))

; Opens path if it can and reports how many layers it got, or that it was
; refused.
(define (try-open port path)
  (let ((answer (catch #f (gimp-file-load RUN-NONINTERACTIVE path path))))
    (if answer
        (begin
          (report port "opened" path (car (gimp-image-get-layers (car answer))))
          (gimp-image-delete (car answer)))
        (report port "refused" path))))

; A new image of the type (RGB or GRAY) and size whose layers, bottom first,
; are given as lists (name x y width height red green blue), each filled with
; its colour, or with transparency for a red of -1.
(define (make-image type width height layers)
  (let ((image (car (gimp-image-new width height type)))
        (layer-type (if (= type RGB) RGBA-IMAGE GRAYA-IMAGE)))
    (for-each
     (lambda (spec)
       (let ((layer (car (gimp-layer-new image (list-ref spec 3) (list-ref spec 4) layer-type
                                         (list-ref spec 0) 100 LAYER-MODE-NORMAL))))
         (gimp-image-insert-layer image layer 0 0)
         (gimp-layer-set-offsets layer (list-ref spec 1) (list-ref spec 2))
         (if (< (list-ref spec 5) 0)
             (gimp-drawable-fill layer FILL-TRANSPARENT)
             (begin
               (gimp-context-set-foreground
                (list (list-ref spec 5) (list-ref spec 6) (list-ref spec 7)))
               (gimp-drawable-fill layer FILL-FOREGROUND)))))
     layers)
    image))

; Exports the image to path with the FLIC export's options, reporting
; whether it was exported or refused under the label.
(define (try-export port label image path default-delay force-delay stamp)
  (if (catch #f (begin (export-flic image path default-delay force-delay stamp) #t))
      (report port "exported" label)
      (report port "refused" label)))
