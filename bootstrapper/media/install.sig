signature=com.velmo.installer.core 3.0.6.0
