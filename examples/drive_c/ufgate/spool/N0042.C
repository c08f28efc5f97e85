S D.hubB0042 D.hubB0042 uucp - D.hubB0042 0666
S D.hubX0042 X.hubX0042 uucp - D.hubX0042 0666
