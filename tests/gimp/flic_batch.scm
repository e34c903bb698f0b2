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
    (gimp-xcf-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image))
                   xcf xcf)
    image))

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
