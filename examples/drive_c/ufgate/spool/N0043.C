S D.hubB0043 D.hubB0043 uucp - D.hubB0043 0666
S D.hubX0043 X.hubX0043 uucp - D.hubX0043 0666
