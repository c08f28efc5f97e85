; Settings shared by pushjobs and pulljobs.
; The paths are DOS paths: inside the PC emulator drive C is this folder's
; drive_c, and on the host DOSDRIVE_C names the same folder.
spool Waffle c:\waffle\spool\
spool Ufgate c:\ufgate\spool\
Waffle UUCPHost hub.example.net
Ufgate UUCPHost bbsnode
